/*
 * Checks the JSON output byte for byte. Two table tests call JsonString and JsonName directly with
 * text that is valid UTF-8 and text that is not. The last test builds lists of events by hand and
 * plays each through a fresh JsonReport into a temporary file, which JsonLines reads back and
 * splits at LF. Expected objects are compared as whole strings, so a change in the order of fields
 * or in spacing fails as surely as a wrong value.
 */
#include "cli/json_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace slowtick {
namespace {

TEST(JsonReport, EscapesWhatJsonMustAndKeepsUtf8) {
  const struct {
    // A std::string and not a C string, since one case holds a NUL: its explicit length of 11
    // counts the tab, the NUL and the three letters after it. The literals before "BER" are split
    // because B and E are hex digits, which the \x escape would otherwise take in.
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

// The byte cases cover each base64 ending: four bytes end in "==", two in "=", three in no
// padding.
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

// The console's printer, which the JSON lines never reach.
class NoText final : public Report {
 public:
  void Tell(const Event&) override {}
  // Keeps the check of OutputLost() in JsonLines from failing on this printer's account.
  bool OutputLost() override { return false; }
};

// The lines that JsonReport prints for `events`.
std::vector<std::string> JsonLines(const std::vector<Event>& events) {
  std::FILE* const out = std::tmpfile();
  if (out == nullptr) {
    // ASSERT_NE would not compile here, as gtest's fatal assertions return void and this function
    // returns a value.
    ADD_FAILURE() << "no temporary file";
    return {};
  }
  NoText text;
  JsonReport json(out, text);
  for (const Event& event : events) json.Tell(event);
  // Must come before the rewind, which clears the stream's error flag.
  EXPECT_FALSE(json.OutputLost());
  std::rewind(out);
  // Starts with one empty line so that back() is valid from the first byte. "{}" and LF leave "{}"
  // and "", and the empty one is dropped below.
  std::vector<std::string> lines(1);
  // An int, so that EOF stays distinct from a byte 0xFF.
  for (int c = 0; (c = std::fgetc(out)) != EOF;) {
    if (c == '\n') {
      lines.emplace_back();
    } else {
      lines.back() += static_cast<char>(c);
    }
  }
  (void)std::fclose(out);
  EXPECT_EQ(lines.back(), "") << "the last line ends with LF";
  lines.pop_back();
  return lines;
}

// Each object's "type", and what a run with --unpack and a sweep tell, as
// fields of the file's object; the keys that objects had before stay.
TEST(JsonReport, EachObjectHasItsTypeAndEachFileItsUnpacking) {
  const SweepModes repair{};
  const auto begin = [&](std::string_view name) {
    return Event{.kind = EventKind::FileBegin, .modes = repair, .name = name};
  };
  const auto end = [&](std::string_view name, SweepOutcome outcome) {
    return Event{.kind = EventKind::FileEnd, .outcome = outcome, .modes = repair, .name = name};
  };
  const auto find = [](FileOffset offset) {
    return Event{.kind = EventKind::Fragment, .change = CopyChange::Changed, .offset = offset};
  };
  const Event unpacked{
      .kind = EventKind::Unpacked, .sizes = {1519, 65616}, .name = "GAME.EXE", .packer = "LZEXE"};
  // The detail comes out as "file" within "unpacked"; its 0xFF makes it a "bytes" name. The event
  // above has no detail, and its object no "file".
  const Event through_link{.kind = EventKind::Unpacked,
                           .sizes = {2000, 70000},
                           .name = "LINK.EXE",
                           .detail = "REAL\xff.EXE",
                           .packer = "EXEPACK"};
  // Must outlive the events, which hold its address. The fields not set here are expected as 0 in
  // the summary.
  const SweepCounts counts{.files = 2, .changed = 1, .changes = 1, .failed = 1};
  const std::string link =
      "{\"type\":\"file\",\"path\":{\"text\":\"GAMES/OLD\"},\"outcome\":\"link_not_followed\"}";
  const std::string game = "{\"type\":\"file\",\"path\":{\"text\":\"GAME.EXE\"},";
  const std::string game_unpacked =
      game +
      "\"outcome\":\"repaired\",\"fragments\":[{\"offset\":124,\"change\":\"repaired\"}],"
      "\"already_repaired\":[],\"unpacked\":{\"packer\":\"LZEXE\",\"packed_bytes\":1519,"
      "\"unpacked_bytes\":65616},\"backup\":{\"text\":\"GAME.OLZ\"}}";
  // Comes from a lone Failed event, with no FileBegin or FileEnd around it, and has no fragment
  // lists.
  const std::string folder_error =
      "{\"type\":\"file\",\"path\":{\"text\":\"GAMES/LOCKED\"},\"outcome\":\"failed\","
      "\"error\":{\"step\":\"reading_folder\",\"reason\":\"Permission denied\"}}";
  // Both lists are written even when empty, and nothing of GAME.EXE, which comes before it, may
  // show.
  const std::string other =
      "{\"type\":\"file\",\"path\":{\"text\":\"OTHER.EXE\"},\"outcome\":\"nothing_found\","
      "\"fragments\":[],\"already_repaired\":[]}";
  const std::string summary =
      "{\"type\":\"summary\",\"summary\":{\"files\":2,\"changed\":1,\"fragments\":1,"
      "\"already_repaired\":0,\"packed\":0,\"failed\":1,\"outside_image_files\":0,"
      "\"dry_run\":false,\"undo\":false}}";
  const struct {
    const char* title;
    std::vector<Event> events;
    std::vector<std::string> lines;
  } cases[] = {
      {"a repair",
       {begin("GAME.EXE"), find(9000), end("GAME.EXE", SweepOutcome::Changed)},
       {game + "\"outcome\":\"repaired\",\"fragments\":[{\"offset\":9000,\"change\":"
               "\"repaired\"}],\"already_repaired\":[]}"}},
      {"unpacked, repaired and its original kept",
       {begin("GAME.EXE"), unpacked, find(124),
        Event{.kind = EventKind::BackupKept, .name = "GAME.EXE", .detail = "GAME.OLZ"},
        end("GAME.EXE", SweepOutcome::Changed)},
       {game_unpacked}},
      {"unpacked through a link, nothing to repair and nothing written",
       {begin("LINK.EXE"), through_link, Event{.kind = EventKind::NothingFound, .name = "LINK.EXE"},
        Event{.kind = EventKind::NothingWritten, .name = "LINK.EXE"},
        end("LINK.EXE", SweepOutcome::NothingFound)},
       {"{\"type\":\"file\",\"path\":{\"text\":\"LINK.EXE\"},\"outcome\":\"nothing_found\","
        "\"fragments\":[],\"already_repaired\":[],\"unpacked\":{\"packer\":\"EXEPACK\","
        "\"packed_bytes\":2000,\"unpacked_bytes\":70000,\"file\":{\"bytes\":\"UkVBTP8uRVhF\"}},"
        "\"nothing_written\":true}"}},
      // Each file's object holds its own events only.
      {"a sweep: a link to a folder, a folder that cannot be read, files, the summary",
       {Event{.kind = EventKind::LinkNotFollowed, .name = "GAMES/OLD"},
        Event{.kind = EventKind::Failed,
              .step = FailedStep::ReadingFolder,
              .name = "GAMES/LOCKED",
              .reason = "Permission denied"},
        begin("GAME.EXE"), unpacked, find(124),
        Event{.kind = EventKind::BackupKept, .name = "GAME.EXE", .detail = "GAME.OLZ"},
        end("GAME.EXE", SweepOutcome::Changed), begin("OTHER.EXE"),
        end("OTHER.EXE", SweepOutcome::NothingFound),
        Event{.kind = EventKind::Summary, .modes = repair, .counts = &counts}},
       {link, folder_error, game_unpacked, other, summary}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Compares the whole vector, so a missing, extra or misplaced line fails too.
    EXPECT_EQ(JsonLines(c.events), c.lines);
  }
}

}  // namespace
}  // namespace slowtick
