#include "engine/line_pieces.h"

#include "engine/decimal.h"
#include "engine/file_offset.h"
#include "engine/report_texts.h"
#include "engine/switch_table.h"
#include "engine/text_line.h"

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
#endif
constexpr std::string_view UnpackForm = Row(SwitchId::Unpack).long_form;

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
        Put(out, Name{event.name});
        break;
      case piece::Member:
        Put(out, Name{event.member});
        break;
#ifndef SLOWTICK_DOS_ONLY  // which refuses a command line without saying why
      case piece::Detail:
        Put(out, Name{event.detail});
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
#endif
      case piece::Reason:
        out.Put(event.reason);
        break;
      case piece::PackerName:
        out.Put(event.packer);
        break;
      case piece::UnpackSwitch:
        out.Put(UnpackForm);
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
