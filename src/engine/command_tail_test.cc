/*
 * Checks where SplitCommandTail cuts a tail and what it returns when the words outnumber the
 * places for them.
 */
#include "engine/command_tail.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace slowtick {
namespace {

TEST(CommandTail, SplitsAtBlanksAndControlCharactersWithoutQuoting) {
  // The literal with \x8E is split because B and E are hex digits, which the escape would
  // otherwise take in.
  const struct {
    std::string tail;
    std::vector<std::string_view> words;
  } cases[] = {
      {"", {}},
      {"   \t ", {}},
      {" GAME.EXE", {"GAME.EXE"}},
      {"  \tGAME.EXE \x01 ", {"GAME.EXE"}},
      {" A.EXE B.EXE", {"A.EXE", "B.EXE"}},
      {" \"MY GAME.EXE\"", {"\"MY", "GAME.EXE\""}},
      {" C:\\GAMES\\game.exe", {"C:\\GAMES\\game.exe"}},
      // Bytes above 7Fh are letters in DOS code pages, not separators.
      {std::string(" \x8E"
                   "BER.EXE"),
       {"\x8E"
        "BER.EXE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail);
    std::array<std::string_view, 4> words;
    const std::size_t count = SplitCommandTail(c.tail, words);
    // Only the first `count` places were written. No case has more than two words, so the range
    // stays within the four.
    EXPECT_EQ(std::vector(words.begin(), words.begin() + static_cast<long>(count)), c.words);
  }
}

TEST(CommandTail, CountsTheWordsThatDoNotFit) {
  std::array<std::string_view, 1> words;
  EXPECT_EQ(SplitCommandTail(" A B C", words), 3u);
  EXPECT_EQ(words[0], "A");
}

}  // namespace
}  // namespace slowtick
