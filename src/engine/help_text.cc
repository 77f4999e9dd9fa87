#include "engine/help_text.h"

#include <array>
#include <cstddef>

#include "engine/report_texts.h"
#include "engine/same_text.h"

namespace slowtick::console {
namespace {

// The form of a switch in the help's rows: its name and argument, the
// file named as `file`.
constexpr std::size_t FormWidth(const Switch& entry, std::string_view file) {
  const std::string_view argument = entry.argument == FileArgument ? file : entry.argument;
  return entry.long_form.size() + (argument.empty() ? 0 : 1 + argument.size());
}

// Writes a help's text, or only counts it where there is nowhere to write.
class HelpWriter {
 public:
  constexpr explicit HelpWriter(char* out) : out_(out) {}

  constexpr void Put(std::string_view text) {
    for (const char c : text) Put(c);
  }
  /// `text` with each FILE in it as `file`.
  constexpr void Put(std::string_view text, std::string_view file) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (i + FileArgument.size() <= text.size() &&
          SameText({text.data() + i, FileArgument.size()}, FileArgument)) {
        Put(file);
        i += FileArgument.size() - 1;
      } else {
        Put(text[i]);
      }
    }
  }
  constexpr void Put(char c) {
    if (out_ != nullptr) out_[size_] = c;
    ++size_;
  }
  constexpr void Blanks(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Put(' ');
  }
  constexpr std::size_t size() const { return size_; }

 private:
  char* out_;
  std::size_t size_ = 0;
};

// What the help of `platform` says, each line ended by '\n': what the tool
// does, every form of the command line with the switches that `platform`
// has, the exit codes and the manual. Returns its length.
constexpr std::size_t ComposeHelp(Platform platform, char* out) {
  HelpWriter help(out);
  const bool dos = platform == Platform::Dos;
  const std::string_view name = dos ? DosProgramName : ProgramName;
  const std::string_view file = dos ? DosFileArgument : FileArgument;
  std::size_t width = file.size();
  for (const Switch& entry : SwitchTable) {
    if (HasSwitch(entry, platform) && FormWidth(entry, file) > width) {
      width = FormWidth(entry, file);
    }
  }
  help.Put(WhatItDoes);
  help.Put("\n\n");
  help.Put(UsageFirst);
  help.Put(name);
  help.Put(Space);
  help.Put(file);
  help.Blanks(width - file.size() + 2);
  help.Put(RepairInPlace, file);
  help.Put('\n');
  for (const Switch& entry : SwitchTable) {
    if (!HasSwitch(entry, platform)) continue;
    help.Put(UsageNext);
    help.Put(name);
    help.Put(Space);
    help.Put(entry.long_form);
    if (!entry.argument.empty()) {
      help.Put(Space);
      help.Put(entry.argument, file);
    }
    help.Blanks(width - FormWidth(entry, file) + 2);
    help.Put(entry.help, file);
    // The other forms of the switch on this platform, in brackets.
    const bool slash = platform != Platform::Posix && !entry.slash_form.empty();
    const bool short_form = !entry.short_form.empty();
    if (slash || short_form) {
      help.Put(AlsoOpen);
      if (short_form) help.Put(entry.short_form);
      if (slash && short_form) help.Put(AlsoNext);
      if (slash) help.Put(entry.slash_form);
      help.Put(AlsoClose);
    }
    help.Put('\n');
  }
  help.Put('\n');
  help.Put(ExitCodes);
  help.Put('\n');
  help.Put(dos ? ManualDos : platform == Platform::Windows ? ManualWindows : ManualPosix);
  help.Put("\n\n");
  return help.size();
}

// The help of each platform, composed when the program is built, so that
// the program holds it as text instead of the code that would compose it.
template <Platform P>
constexpr auto Help = [] {
  std::array<char, ComposeHelp(P, nullptr)> text{};
  ComposeHelp(P, text.data());
  return text;
}();

template <Platform P>
constexpr std::string_view HelpText() {
  return {Help<P>.data(), Help<P>.size()};
}

}  // namespace

void HelpLines(LineSink& out, Platform platform) {
  std::string_view text = !BuildServes(Hosted) || platform == Platform::Dos
                              ? HelpText<Platform::Dos>()
                          : platform == Platform::Windows ? HelpText<Platform::Windows>()
                                                          : HelpText<Platform::Posix>();
  // Each line without its '\n'. Not substr, whose range check would throw,
  // and the DOS program has no exceptions.
  while (!text.empty()) {
    std::size_t end = 0;
    while (text[end] != '\n') ++end;
    out.Put({text.data(), end});
    out.EndLine();
    text = {text.data() + end + 1, text.size() - end - 1};
  }
}

}  // namespace slowtick::console
