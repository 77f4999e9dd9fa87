/*
 * Looks a parameter up row by row in this build's table: exact long and short forms, then, off
 * Posix, the slash form in either letter case.
 */
#include "engine/switch_table.h"

#include "engine/same_text.h"

namespace slowtick {
namespace {

// DOS and Windows take /S as /s.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

}  // namespace

const Switch* FindSwitch(std::string_view param, Platform platform) {
  for (const Switch& entry : SwitchTable) {
    // Empty forms mean none, so an empty parameter would match them.
    if (!HasSwitch(entry, platform) || param.empty()) continue;
    if (SameText(param, entry.long_form) || SameText(param, entry.short_form)) return &entry;
    if (platform != Platform::Posix && SameLetters(param, entry.slash_form)) return &entry;
  }
  return nullptr;
}

}  // namespace slowtick
