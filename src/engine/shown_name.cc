/*
 * Measures how much of a name can reach the console untouched, and spells the byte that stops that
 * run in hex. PlainLength walks the name and, unless it is in a code page, asks Utf8Length about
 * each byte from 80h up. No state is kept between calls.
 */
#include "engine/shown_name.h"

namespace slowtick {

std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0h and C1h could start only overlong forms, so they end in the 0 below, like a stray 80h to
  // BFh.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0h 80h AFh would spell 2Fh in three bytes; EDh A0h 80h would be the surrogate U+D800.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  }
  return length;
}

std::size_t PlainLength(std::string_view name, NameBytes bytes) {
  std::size_t at = 0;
  while (at < name.size()) {
    const auto byte = static_cast<unsigned char>(name[at]);
    if (byte < 0x20 || byte == 0x7F) break;
    if (bytes == NameBytes::CodePage || byte < 0x80) {
      ++at;
      continue;
    }
    // A length above 0 also proves that name[at + 1] exists.
    const std::size_t length = Utf8Length(name, at);
    // U+0080 to U+009F, the C1 controls: a terminal may take U+009B for
    // ESC [ and obey what follows.
    if (length == 0 || (byte == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0)) break;
    at += length;
  }
  return at;
}

ShownByte ShowByte(char byte) {
  constexpr std::string_view Digits = "0123456789ABCDEF";
  const auto value = static_cast<unsigned char>(byte);
  return {'<', Digits[value >> 4], Digits[value & 0xF], '>'};
}

}  // namespace slowtick
