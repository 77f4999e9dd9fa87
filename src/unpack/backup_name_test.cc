/*
 * Compares BackupName with a table of exact results, for names with folders, several dots or none,
 * and different letter cases.
 */
#include "unpack/backup_name.h"

#include <gtest/gtest.h>

namespace slowtick {
namespace {

TEST(BackupName, KeepsTheFolderAndBaseNameAndTheNameCase) {
  // "GAME." is cut at its dot, so the result has one dot and not two. "1.2.EXE" loses only what
  // follows the last dot.
  const struct {
    const char* name;
    const char* extension;
    int attempt;
    const char* backup;
  } cases[] = {
      {"GAME.EXE", "OLZ", 0, "GAME.OLZ"},
      {"GAME.EXE", "OXP", 0, "GAME.OXP"},
      {"GAME.EXE", "OLZ", 1, "GAME.OL1"},
      {"GAME.EXE", "OXP", 9, "GAME.OX9"},
      {"game.exe", "OLZ", 0, "game.olz"},
      {"Game.exe", "OLZ", 0, "Game.OLZ"},
      {"GAME", "OLZ", 0, "GAME.OLZ"},
      {"C/GAMES/GAME.EXE", "OLZ", 0, "C/GAMES/GAME.OLZ"},
      {"/d.ir/GAME", "OLZ", 0, "/d.ir/GAME.OLZ"},
      {"games/.hidden", "OLZ", 2, "games/.hidden.ol2"},
      {"1.2.EXE", "OLZ", 0, "1.2.OLZ"},
      {"GAME.", "OLZ", 0, "GAME.OLZ"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BackupName(c.name, c.extension, c.attempt), c.backup)
        << c.name << ", attempt " << c.attempt;
  }
}

}  // namespace
}  // namespace slowtick
