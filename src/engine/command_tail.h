// The parameters of a DOS program: the words of the command tail that DOS
// leaves in the program segment prefix, as typed.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace slowtick {

/// Splits `tail` into its words, which blanks and control characters (every
/// byte up to 20h) separate; there is no quoting. Stores the first
/// `words.size()` of them and returns how many there are in all.
std::size_t SplitCommandTail(std::string_view tail, std::span<std::string_view> words);

}  // namespace slowtick
