/*
 * Cuts the tail into views of the caller's own text in one pass, copying nothing.
 */
#include "engine/command_tail.h"

namespace slowtick {
namespace {

// Without the cast, bytes above 7Fh would be negative where char is signed, and would separate
// words.
bool Separates(char c) { return static_cast<unsigned char>(c) <= 0x20; }

}  // namespace

std::size_t SplitCommandTail(std::string_view tail, std::span<std::string_view> words) {
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    while (pos < tail.size() && Separates(tail[pos])) ++pos;
    if (pos == tail.size()) return count;
    const std::size_t start = pos;
    while (pos < tail.size() && !Separates(tail[pos])) ++pos;
    if (count < words.size()) words[count] = std::string_view(tail.data() + start, pos - start);
    ++count;
  }
}

}  // namespace slowtick
