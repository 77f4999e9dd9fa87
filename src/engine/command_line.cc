#include "engine/command_line.h"

#include "engine/same_text.h"

namespace slowtick {
namespace {

constexpr std::string_view SwitchesEnd = "--";

// DOS and Windows take /S as /s.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// The characters of `text` from `begin` to `end`. Not substr, whose range
// check would throw, and the DOS program has no exceptions.
std::string_view Part(std::string_view text, std::size_t begin, std::size_t end) {
  return {text.data() + begin, end - begin};
}

// The switch of `platform` that `form` names, or null: "--name" or "-n"
// as written, and on DOS and Windows "/N" in either case.
const Switch* Find(std::string_view form, Platform platform) {
  for (const Switch& entry : SwitchTable) {
    if (!HasSwitch(entry, platform) || form.empty()) continue;
    if (SameText(form, entry.long_form) || SameText(form, entry.short_form)) return &entry;
    if (platform != Platform::Posix && SameLetters(form, entry.slash_form)) return &entry;
  }
  return nullptr;
}

// Whether `param` is one switch or a run of them as `platform` writes them.
bool LooksLikeSwitches(std::string_view param, Platform platform) {
  if (param.size() < 2) return false;
  if (param[0] == '-') return true;
  if (param[0] != '/' || platform == Platform::Posix) return false;
  if (platform == Platform::Dos) return true;
  // Windows's paths may begin with a slash too: switches are "/X" alone or
  // one after another.
  for (std::size_t i = 0; i < param.size(); i += 2) {
    if (param[i] != '/' || i + 1 == param.size() || param[i + 1] == '/') return false;
  }
  return true;
}

// Whether a switch of this build takes a value: DOS's take none, and its
// program holds none of the code that reads one.
constexpr bool AnyValue = [] {
  for (const Switch& entry : SwitchTable) {
    if (entry.value != SwitchValue::NoValue) return true;
  }
  return false;
}();

// A whole number from 1 to MostThreads, or 0.
[[maybe_unused]] unsigned Count(std::string_view text) {
  unsigned count = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || count > MostThreads) return 0;
    count = count * 10 + static_cast<unsigned>(c - '0');
  }
  return count <= MostThreads ? count : 0;
}

void Refuse(CommandLine& line, Refusal refusal, std::string_view said) {
  if (line.refusal != Refusal::None) return;
  line.refusal = refusal;
  if constexpr (TellsWhy) line.said = said;
}

[[maybe_unused]] void TakeCount(CommandLine& line, std::string_view form, std::string_view value) {
  line.threads = Count(value);
  if (line.threads == 0) Refuse(line, Refusal::BadCount, form);
}

// The switches of `param`, one form after another: "--name" or
// "--name=value", the letters of "-rn" (the last may take the rest as its
// value: "-j4"), or the slash forms of "/S/N". Returns the form of a switch
// that takes the next parameter as its value, or empty.
std::string_view Sort(CommandLine& line, std::string_view param, Platform platform) {
  const bool slashes = param[0] == '/';
  const bool long_form = !slashes && param[1] == '-';
  for (std::size_t begin = slashes ? 0 : 1; begin < param.size();) {
    std::size_t end = begin + 1;
    const char letter[] = {'-', param[begin]};
    std::string_view form{letter, 2};
    if (slashes || long_form) {
      // Where no switch takes a value, "--name=value" is a name of its own.
      const char stop = slashes ? '/' : AnyValue ? '=' : '\0';
      while (end < param.size() && param[end] != stop) ++end;
      if (long_form) begin = 0;
      form = Part(param, begin, end);
    }
    const Switch* entry = Find(form, platform);
    if (entry == nullptr) {
      Refuse(line, Refusal::UnknownSwitch, slashes || long_form ? form : param);
      return {};
    }
    line.switches |= SwitchBit(entry->id);
    // A letter's form is the table's, which outlives the one here.
    if (!slashes && !long_form) form = entry->short_form;
    if constexpr (TellsWhy) line.forms[static_cast<unsigned>(entry->id)] = form;
    if constexpr (AnyValue) {
      if (entry->value != SwitchValue::NoValue) {
        if (end == param.size()) return form;
        // The rest: "=value" after a long form, the letters after a short one.
        TakeCount(line, form, Part(param, end + (long_form ? 1 : 0), param.size()));
        return {};
      }
    }
    if (long_form) {
      if (end < param.size()) Refuse(line, Refusal::TakesNoValue, form);
      return {};
    }
    begin = end;
  }
  return {};
}

}  // namespace

CommandLine SortParams(std::span<const std::string_view> params, Platform platform,
                       std::span<std::string_view> paths) {
  CommandLine line;
  bool switches_end = platform == Platform::Page;
  for (std::size_t k = 0; k < params.size(); ++k) {
    const std::string_view param = params[k];
    if (!switches_end && SameText(param, SwitchesEnd)) {
      switches_end = true;
    } else if (!switches_end && LooksLikeSwitches(param, platform)) {
      const std::string_view waiting = Sort(line, param, platform);
      if constexpr (AnyValue) {
        // The value is the next parameter, whatever that is.
        if (!waiting.empty()) TakeCount(line, waiting, k + 1 < params.size() ? params[++k] : "");
      }
    } else {
      if (line.paths < paths.size()) paths[line.paths] = param;
      ++line.paths;
    }
  }
  return line;
}

Refusal CheckRun(CommandLine& line, bool sweep) {
  if (line.refusal != Refusal::None) return line.refusal;
  if (line.switches == 0 && line.paths == 0) return Refusal::Nothing;
  bool alone = false;
  for (const Switch& entry : SwitchTable) {
    if (!line.Has(entry.id)) continue;
    const unsigned others = line.switches & ~SwitchBit(entry.id);
    alone = entry.run == SwitchRun::Alone;
    const Refusal refusal = alone && (others != 0 || line.paths != 0)    ? Refusal::StandsAlone
                            : entry.run == SwitchRun::SweepOnly && !sweep ? Refusal::SweepOnly
                            : (others & ~entry.goes_with) != 0            ? Refusal::NotTogether
                                                                          : Refusal::None;
    if (refusal == Refusal::None) continue;
    if constexpr (TellsWhy) {
      line.said = line.forms[static_cast<unsigned>(entry.id)];
      if (refusal == Refusal::NotTogether) {
        unsigned id = 0;
        while (((others & ~entry.goes_with) & (1u << id)) == 0) ++id;
        line.other = line.forms[id];
      }
    }
    return refusal;
  }
  if (line.paths == 0 && !alone) return Refusal::NoName;
  return !sweep && line.paths > 1 ? Refusal::SeveralNames : Refusal::None;
}

}  // namespace slowtick
