#include "engine/line_pieces.h"

#include "engine/decimal.h"
#include "engine/file_offset.h"
#include "engine/report_texts.h"
#include "engine/shown_name.h"
#include "engine/switch_table.h"

namespace slowtick::console {
namespace {

constexpr const std::string_view* PieceTexts[] = {
#define SLOWTICK_PIECE(text) &(text),
    SLOWTICK_PIECE_TEXTS(SLOWTICK_PIECE) SLOWTICK_OWN_TEXTS(SLOWTICK_PIECE)
#undef SLOWTICK_PIECE
};

#ifndef SLOWTICK_DOS_ONLY
// The forms of the switches that the lines name, as the users of each
// platform type them; constants, so that the program holds none of the
// switch table's other texts.
constexpr std::string_view SweepPosix = Row(SwitchId::Recursive).short_form;
constexpr std::string_view SweepSlash = Row(SwitchId::Recursive).slash_form;
constexpr std::string_view HelpPosix = Row(SwitchId::Help).long_form;
constexpr std::string_view HelpSlash = Row(SwitchId::Help).slash_form;
constexpr std::string_view UnpackForm = Row(SwitchId::Unpack).long_form;
#endif

// A name of a file, a folder or a member, which may hold any byte.
void PutName(LineSink& out, std::string_view name) {
  ShowName(name, BuildNames, [&out](std::string_view piece) { out.Put(piece); });
}

#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
// The last part of a path: the name of the file it leads to.
std::string_view LastName(std::string_view path) {
  std::size_t at = path.size();
  while (at > 0 && path[at - 1] != '/') --at;
  return {path.data() + at, path.size() - at};
}
#endif

// The number that a piece of the summary or a find's line names.
FileOffset Number(const Event& event, std::uint8_t field) {
  switch (field) {
    case piece::Offset:
      return event.offset;
    case piece::Files:
      return event.counts->files;
    case piece::ChangedFiles:
      return event.counts->changed;
    case piece::Changes:
      return event.counts->changes;
    case piece::AlreadyRepaired:
      return event.counts->already_repaired;
    case piece::PackedFiles:
      return event.counts->packed;
#ifndef SLOWTICK_DOS_ONLY  // which unpacks nothing and reads no disk image
    case piece::OutsideCopies:
      return event.counts->outside;
    case piece::Method:
      return event.method;
    case piece::PackedSize:
      return event.sizes[0];
    case piece::UnpackedSize:
      return event.sizes[1];
#endif
    default:
      break;
  }
  return event.counts->failed;
}

}  // namespace

// One line of the `count` pieces at `pieces`, with the event's fields
// filled in.
void SayPieces(LineSink& out, const Event& event, const std::uint8_t* pieces, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t part = pieces[i];
    if (part < piece::Name) {
      out.Put(*PieceTexts[part]);
      continue;
    }
    DecimalBuffer number;
    switch (part) {
      case piece::Name:
        PutName(out, event.name);
        break;
      case piece::Member:
        PutName(out, event.member);
        break;
#ifndef SLOWTICK_DOS_ONLY  // whose lines name no detail, program or switch
      case piece::Detail:
        PutName(out, event.detail);
        break;
      case piece::DetailFile:
        PutName(out, LastName(event.detail));
        break;
      case piece::Program:
        out.Put(event.platform == Platform::Dos ? DosProgramName : ProgramName);
        break;
      case piece::SweepForm:
        out.Put(event.platform == Platform::Posix ? SweepPosix : SweepSlash);
        break;
      case piece::HelpForm:
        out.Put(event.platform == Platform::Posix ? HelpPosix : HelpSlash);
        break;
      case piece::UnpackSwitch:
        out.Put(UnpackForm);
        break;
#endif
      case piece::Reason:
        out.Put(event.reason);
        break;
      case piece::PackerName:
        out.Put(event.packer);
        break;
      case piece::None:
        break;
      default:
        out.Put(FormatDecimal(Number(event, part), number));
        break;
    }
  }
  out.EndLine();
}

}  // namespace slowtick::console
