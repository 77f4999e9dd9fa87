// How the console shows a name. A file's, a folder's or an archive member's
// name may hold any byte, and one that ends a line or drives a terminal
// (LF, CR, ESC) would let a name forge lines of the report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/switch_table.h"

namespace slowtick {

/// What a system's names are made of.
enum class NameBytes : std::uint8_t {
  /// Linux's and macOS's by custom, Windows's converted from its wide
  /// names, the page's: bytes that are no UTF-8 are shown escaped.
  Utf8,
  /// DOS's: every byte from 80h up is a letter of the code page.
  CodePage,
};

/// What this build's names are made of: the DOS program's are DOS's.
inline constexpr NameBytes BuildNames =
    BuildServes(HostedAndPage) ? NameBytes::Utf8 : NameBytes::CodePage;

/// The length of the UTF-8 sequence that starts `text` at `at`, or 0 where
/// the bytes there are no valid UTF-8 (overlong forms and surrogates
/// included).
std::size_t Utf8Length(std::string_view text, std::size_t at);

/// The length of the start of `name` that is shown as it is: up to its
/// first byte of a control character (00h to 1Fh, 7Fh and, in UTF-8, the
/// C1 controls C2h 80h to C2h 9Fh) or, in UTF-8, of no valid sequence.
std::size_t PlainLength(std::string_view name, NameBytes bytes);

/// A byte that is not shown as it is: "<1B>", two upper-case hex digits in
/// angle brackets, which no DOS or Windows name can hold.
using ShownByte = std::array<char, 4>;
ShownByte ShowByte(char byte);

/// Hands `name` to `put` as the console shows it, in pieces: each run that
/// is shown as it is, and each other byte as ShowByte shows it.
template <typename Put>
void ShowName(std::string_view name, NameBytes bytes, Put&& put) {
  while (!name.empty()) {
    const std::size_t plain = PlainLength(name, bytes);
    if (plain > 0) put(std::string_view(name.data(), plain));
    if (plain == name.size()) return;
    const ShownByte shown = ShowByte(name[plain]);
    put(std::string_view(shown.data(), shown.size()));
    name = std::string_view(name.data() + plain + 1, name.size() - plain - 1);
  }
}

}  // namespace slowtick
