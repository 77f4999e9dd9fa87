// The console's lines as constant lists of pieces, a byte each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/line_sink.h"
#include "engine/report.h"

namespace slowtick::console {

// The pieces of the lines that every build prints: a text of
// report_texts.h, or a field
// of the event. Such a line is a constant list of pieces, a byte each, so
// that the DOS program holds it as data rather than as the code that would
// build each of its string views, some twenty bytes a piece in 16-bit code.
// clang-format off
#define SLOWTICK_PIECE_TEXTS(X)                                                                 \
  X(Title)                                                                                      \
  X(Version)                                                                                    \
  X(Notice)                                                                                     \
  X(Usage)                                                                                      \
  X(UsageWhere)                                                                                 \
  X(OpenFailed)                                                                                 \
  X(OpenFailedWhy) X(Searching) X(Found) X(InMember) X(NotRepaired) X(IsArchive)                \
      X(WouldBeRepaired) X(LeftAsItIs) X(FoundRepaired) X(NotUndone) X(IsArchiveUndo) X(Undone) \
      X(IsDiskImage) X(IsDiskImageUndo)                                                         \
          X(WouldBeUndone) X(NothingFound) X(Packed) X(PackedWhatToDo)                          \
              X(PackedUpx) X(PackedUpxThen) X(Done) X(FailedWhile) X(Reading)                   \
                  X(Writing) X(Closing) X(TheFile) X(ReasonFollows) X(TheFolder)                \
                      X(LinkNotFollowed) X(FileSearched) X(FilesSearched) X(SummaryRepaired)    \
                          X(SummaryWouldBeRepaired) X(SummaryUndone) X(SummaryWouldBeUndone)    \
                              X(Fragment) X(Fragments) X(SummaryAlready) X(SummaryPacked)       \
                                  X(SummaryFailed) X(SweepStopped)
// clang-format on

// The texts of one kind of build: DOS's, which has no unpacker, and the
// others', with the reasons of a refused command line, which the DOS
// program leaves out, and the lines of what only they do: unpack, write an
// archive anew, read a disk image and mend Delay.
#ifdef SLOWTICK_DOS_ONLY
#define SLOWTICK_OWN_TEXTS(X) X(OthersUnpack)
#else
// clang-format off
#define SLOWTICK_OWN_TEXTS(X)                                                                   \
  X(UnknownSwitch) X(BadCount) X(TakesNoValue) X(And) X(NotTogether) X(StandsAlone)             \
  X(SweepOnly) X(SeveralNames) X(NoName) X(ListsSwitches) X(FolderNamed) X(Space)               \
  X(PackedRun) X(PackedRunWhy)                                                                  \
  X(CreatingTemporary) X(WritingTemporary) X(MakingBackup) X(BackupOf) X(UnpackingStep)         \
  X(Replacing) X(NotRegular) X(MoreThanOneName) X(OutOfMemory) X(Changed) X(ArchiveNotRegular)  \
  X(ArchiveMoreThanOneName) X(ArchiveWrong)                                                     \
  X(NoPackerHeader) X(EndsEarly) X(BeforeStart) X(TooLarge) X(RelocationOutside) X(OverLimit)   \
  X(UnknownCommand)                                                                             \
  X(Unpacked) X(UnpackedLinkTo) X(UnpackedLinkEnd) X(UnpackedPacker) X(UnpackedSizes)           \
  X(UnpackedPackedBytes) X(UnpackedBytes) X(KeptAs) X(NothingWritten) X(StaysPacked)            \
  X(FoundIn) X(FoundRepairedIn) X(UndoneIn) X(WouldBeUndoneIn) X(AtOffset)                      \
  X(MemberLeftAsItIs) X(MemberLeftWhy) X(ByMethod) X(ByMethodEnd) X(Encrypted) X(BadHeader)     \
  X(DataEndsEarly) X(BadData) X(BadSize) X(BadCrc) X(TooDeep) X(TooLargeToOpen)                 \
  X(DirectoryOf) X(CannotBeRead) X(SplitArchive) X(Misplaced) X(BadEntry) X(NoMember)           \
  X(MembersOf) X(ShareBytes)                                                                    \
  X(OfImage) X(OutsideAnyFile) X(MemberFollows) X(ExtractFrom) X(FromImage) X(RepairPutBack)    \
  X(UndoPutBack) X(InImage) X(FileLooksPacked) X(FileUnpackWhatToDo) X(ImageForeign)            \
  X(ImageForeignWhy) X(FileSystemOf) X(ImageDamaged) X(CrossLinked) X(ChainOutside)             \
  X(IsoUnread) X(TooManyFiles) X(SearchedAsBytesAll) X(SearchedAsBytes) X(OutsideFiles)         \
  X(OutsideFragment) X(OutsideFragments)                                                        \
  X(DelaysMended) X(DelaysWouldBeMended) X(AlreadyMended) X(AlreadyMendedIn) X(PartlyMended)    \
  X(PartlyMendedIn) X(PartlyMendedWhat) X(NotMended) X(NotMendedIn) X(NoLoopRoutine) X(NoDelay) \
  X(OtherCalls) X(NotDelay) X(OtherWord)
// clang-format on
#endif

namespace piece {
enum : std::uint8_t {
#define SLOWTICK_PIECE(text) text,
  SLOWTICK_PIECE_TEXTS(SLOWTICK_PIECE) SLOWTICK_OWN_TEXTS(SLOWTICK_PIECE)
#undef SLOWTICK_PIECE
  // The event's fields, and nothing.
  Name,
  Member,
  Detail,
  Program,
  SweepForm,
  HelpForm,
  Reason,
  PackerName,
  UnpackSwitch,
  DetailFile,  // the last part of the path `detail`
  Offset,
  Files,
  ChangedFiles,
  Changes,
  AlreadyRepaired,
  PackedFiles,
  FailedFiles,
  OutsideCopies,
  Method,
  PackedSize,
  UnpackedSize,
  None,
};
}  // namespace piece

/// One line of the `count` pieces at `pieces`, with the event's fields
/// filled in.
void SayPieces(LineSink& out, const Event& event, const std::uint8_t* pieces, std::size_t count);

// One line of `Pieces`, a constant list that the program holds as data.
template <std::uint8_t... Pieces>
void Say(LineSink& out, const Event& event) {
  static constexpr std::uint8_t pieces[] = {Pieces...};
  SayPieces(out, event, pieces, sizeof...(Pieces));
}

}  // namespace slowtick::console
