/*
 * Checks the JSON report's string and name encoders against tables of exact output, so even a
 * switch to another valid escape for the same character fails.
 */
#include "cli/json_report.h"

#include <gtest/gtest.h>

#include <string>

namespace slowtick {
namespace {

// In these cases ill-formed input gives one U+FFFD per bad byte, not per sequence: the cut-off E2
// 82 gives two.
TEST(JsonReport, EscapesWhatJsonMustAndKeepsUtf8) {
  const struct {
    // One case holds a NUL; its explicit length of 11 keeps the "end" behind it.
    std::string text;
    std::string json;
  } cases[] = {
      {"plain/name.exe", "\"plain/name.exe\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {std::string("tab\tnul\0end", 11), "\"tab\\u0009nul\\u0000end\""},
      {"\xc3\x9c"
       "BER \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"\xc3\x9c"
       "BER \xe2\x82\xac \xf0\x9f\x98\x80\""},
      // Not UTF-8: a lone continuation byte, an overlong '/', a surrogate,
      // a sequence cut off at the end, a byte no UTF-8 has.
      {"a\x80z", "\"a\\ufffdz\""},
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"end\xe2\x82", "\"end\\ufffd\\ufffd\""},
      {"\xff", "\"\\ufffd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.json;
}

// One bad byte puts the whole name in Base64: 6F 64 64 gives b2Rk, the FF left over /w==.
TEST(JsonReport, NamesThatAreNotUtf8ComeAsTheirBytes) {
  const struct {
    std::string name;
    std::string json;
  } cases[] = {
      {"GAMES/A.EXE", "{\"text\":\"GAMES/A.EXE\"}"}, {"\xc3\x9c", "{\"text\":\"\xc3\x9c\"}"},
      {"odd\xff", "{\"bytes\":\"b2Rk/w==\"}"},       {"\xff\xfe", "{\"bytes\":\"//4=\"}"},
      {"\x81\x82\x83", "{\"bytes\":\"gYKD\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonName(c.name), c.json) << c.json;
}

}  // namespace
}  // namespace slowtick
