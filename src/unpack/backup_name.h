// The name under which --unpack keeps a packed original: beside it, with
// its base name and an extension of the packer's, so that DOS finds it
// under an 8.3 name wherever the program had one.
#pragma once

#include <string>
#include <string_view>

namespace slowtick {

/// The names to try, one after the other, until one is free.
inline constexpr int BackupAttempts = 10;

/// The backup name for the file `name` in its folder: its base name (all
/// up to the extension) with `extension`, three letters, for `attempt` 0,
/// or with the extension's first two letters and the digit `attempt` for 1
/// to 9. The letters are in lower case where the file's name has lower-case
/// letters and no capitals.
std::string BackupName(std::string_view name, std::string_view extension, int attempt);

}  // namespace slowtick
