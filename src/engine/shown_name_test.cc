/*
 * Runs a table of names through ShowName, once as UTF-8 and once as code page text, and compares
 * the joined pieces with the text expected for each. The rows cover controls, valid sequences and
 * the ways a sequence can be broken.
 */
#include "engine/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace slowtick {
namespace {

// Each piece is appended during the call, since an escaped one views an array local to ShowName's
// loop.
std::string Shown(std::string_view name, NameBytes bytes) {
  std::string shown;
  ShowName(name, bytes, [&shown](std::string_view piece) { shown += piece; });
  return shown;
}

// A broken sequence is escaped one byte at a time, and the search starts afresh after each: in E2h
// 82h X, the X is no continuation byte, so E2h is escaped, then 82h, which can't lead, and X is
// shown.
TEST(ShowName, EscapesEachByteThatIsNoPrintableCharacter) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    // Holds its length, so the row with a NUL keeps all three bytes; a char pointer would end at
    // the NUL.
    std::string name;
    std::string utf8;       // as Linux, Windows and the page show it
    std::string code_page;  // as DOS shows it
  } cases[] = {
      {"nothing", "", "", ""},
      {"plain ASCII", "GAMES/GAME-1.EXE", "GAMES/GAME-1.EXE", "GAMES/GAME-1.EXE"},
      {"a line feed", "A\nSearching X", "A<0A>Searching X", "A<0A>Searching X"},
      {"a carriage return", "A\rB", "A<0D>B", "A<0D>B"},
      {"an escape", "\x1b[2JA", "<1B>[2JA", "<1B>[2JA"},
      {"a NUL", "A\0B"s, "A<00>B", "A<00>B"},
      {"the last control below a blank", "\x1f ", "<1F> ", "<1F> "},
      {"a delete", "A\x7f", "A<7F>", "A<7F>"},
      {"controls in a row", "\n\r\x1b", "<0A><0D><1B>", "<0A><0D><1B>"},
      {"the C1 controls", "A\xc2\x80.\xc2\x9b", "A<C2><80>.<C2><9B>", "A\xc2\x80.\xc2\x9b"},
      {"a no-break space after them",
       "A\xc2\xa0"
       "B",
       "A\xc2\xa0"
       "B",
       "A\xc2\xa0"
       "B"},
      {"letters of two, three and four bytes", "\xc3\x89T\xc3\x89.\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\x89T\xc3\x89.\xe2\x82\xac\xf0\x9f\x98\x80",
       "\xc3\x89T\xc3\x89.\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a lone FFh", "A\xff", "A<FF>", "A\xff"},
      {"a code page's letter", "SPIEL\x8e.EXE", "SPIEL<8E>.EXE", "SPIEL\x8e.EXE"},
      {"a sequence cut off at the end", "A\xe2\x82", "A<E2><82>", "A\xe2\x82"},
      {"a sequence cut off by a letter", "\xe2\x82X", "<E2><82>X", "\xe2\x82X"},
      {"a sequence cut off by a control", "\xc3\x1b", "<C3><1B>", "\xc3<1B>"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf", "<C0><AF><E0><80><AF>", "\xc0\xaf\xe0\x80\xaf"},
      {"a surrogate", "\xed\xa0\x80", "<ED><A0><80>", "\xed\xa0\x80"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "<F4><90><80><80>", "\xf4\x90\x80\x80"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, as the byte strings alone are hard to tell apart.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Shown(c.name, NameBytes::Utf8), c.utf8);
    EXPECT_EQ(Shown(c.name, NameBytes::CodePage), c.code_page);
  }
}

}  // namespace
}  // namespace slowtick
