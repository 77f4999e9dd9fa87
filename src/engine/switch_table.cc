#include "engine/switch_table.h"

#include "engine/same_text.h"

namespace slowtick {
bool HasSwitch(const Switch& entry, Platform platform) {
  return (entry.platforms & (1u << static_cast<unsigned>(platform))) != 0;
}

const Switch* FindSwitch(std::string_view param, Platform platform) {
  for (const Switch& entry : SwitchTable) {
    if (!HasSwitch(entry, platform) || param.empty()) continue;
    if (SameText(param, entry.long_form) || SameText(param, entry.short_form)) return &entry;
    if (platform != Platform::Posix && SameText(param, entry.slash_form)) return &entry;
  }
  return nullptr;
}

}  // namespace slowtick
