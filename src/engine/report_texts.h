// Every text of the console's lines, each written once. Constants, so that
// their lengths are known when the program is built and a build without a C
// library needs none.
#pragma once

#include <string_view>

#include "engine/switch_table.h"

#ifndef SLOWTICK_VERSION
#error "the build defines SLOWTICK_VERSION"
#endif

namespace slowtick::console {

// Most texts here are pieces of a line and carry their own spaces and punctuation at the ends
// where a name, number or other piece joins them. A space trimmed or added at either end therefore
// changes the finished line, and a new piece has to be fitted to its neighbours on both sides.
inline constexpr std::string_view Title =
    "Fixup program for the \"Runtime Error 200 On Fast CPU Bug\"";
// The version is joined to the text by literal concatenation, so SLOWTICK_VERSION has to be a
// quoted string. A bare number would pass the #ifndef check above and then fail to compile here.
inline constexpr std::string_view Version = "slowtick " SLOWTICK_VERSION;
inline constexpr std::string_view Notice =
    "slowtick " SLOWTICK_VERSION ", free software under the MIT License";
inline constexpr std::string_view Usage = "  Usage:  slowtick.exe filename.ext";
inline constexpr std::string_view UsageWhere =
    "  Where filename.ext is the program, overlay, or unit to fix.";
#ifdef SLOWTICK_DOS_ONLY
// Exists in the DOS-only build alone, as the texts of the #else branch exist in the others alone.
// Code that uses either group has to stand under the same condition.
inline constexpr std::string_view OthersUnpack =
    "The Linux and Windows versions and the page unpack it themselves";
#else  // DOS refuses a command line without saying why
// What is wrong with a command line that makes no run, after the program's
// name and ReasonFollows, and the line after the usage that leads on.
inline constexpr std::string_view UnknownSwitch = "unknown switch ";
// Follows the name of the switch, hence the leading space. The upper bound is plain text, so the
// assertion below ties it to the switch table: raising MostThreads stops the build until this
// sentence is changed too.
inline constexpr std::string_view BadCount = " takes a number from 1 to 1024";
static_assert(MostThreads == 1024);
inline constexpr std::string_view TakesNoValue = " takes no value";
// Stands between two switch names, with NotTogether after the second: "A and B do not go
// together".
inline constexpr std::string_view And = " and ";
inline constexpr std::string_view NotTogether = " do not go together";
inline constexpr std::string_view StandsAlone = " takes no file and no other switch";
// Ends in a space because the switch to add comes next. SeveralNames and FolderNamed end the same
// way, while ListsSwitches begins with a space because the switch comes before it.
inline constexpr std::string_view SweepOnly = " works in a sweep only; add ";
inline constexpr std::string_view SeveralNames =
    "more than one file name; to repair several files, use ";
inline constexpr std::string_view NoName = "no file name given";
inline constexpr std::string_view ListsSwitches = " lists every switch";
inline constexpr std::string_view FolderNamed = "To repair every file in a folder, use ";
#endif
inline constexpr std::string_view OpenFailed = "Error while opening the file ";
inline constexpr std::string_view OpenFailedWhy =
    " either this file is read-only, opened by another task, or does not exist.";
inline constexpr std::string_view Searching = "Searching ";
inline constexpr std::string_view Found = "Code fragment found at offset ";
inline constexpr std::string_view InMember = " in the member ";
// Ends in a colon and a space, so the reason starts with the file's name: "Code fragment found at
// offset 512, not repaired: GAMES.ZIP is an archive; extract the program, ...". IsArchive and
// IsDiskImage open with " is" for that purpose.
inline constexpr std::string_view NotRepaired = ", not repaired: ";
inline constexpr std::string_view IsArchive =
    " is an archive; extract the program, repair it, and put it back";
// For a copy that a dry run would have changed, CopyChange::WouldChange in ReportFinds. Such a
// copy still counts among the changes, though nothing is written.
inline constexpr std::string_view WouldBeRepaired = ", would be repaired";
// For a copy already in the form that the run aims at: a repaired one met by a repair, or an
// unrepaired one met by an undo. ReportFinds::Copy sets this state first and replaces it only when
// the copy's form is the one the run changes.
inline constexpr std::string_view LeftAsItIs = ", left as it is";
inline constexpr std::string_view FoundRepaired = "Already repaired at offset ";
inline constexpr std::string_view NotUndone = ", not undone: ";
// ReportFinds::Copy asks about a disk image before it asks about an archive, so a find to which
// both apply is marked as lying in a disk image.
inline constexpr std::string_view IsDiskImage =
    " is a disk image; repair it with slowtick on Linux or Windows, or in the page";
inline constexpr std::string_view IsDiskImageUndo =
    " is a disk image; undo its repairs with slowtick on Linux or Windows, or in the page";
// The undo's counterpart of IsArchive, to follow NotUndone as that one follows NotRepaired. The
// advice names the opposite action, so a change to one wording belongs in both.
inline constexpr std::string_view IsArchiveUndo =
    " is an archive; extract the program, undo its repair, and put it back";
inline constexpr std::string_view Undone = "Repair undone at offset ";
// An undo's dry run has an opening of its own, whereas a repair's keeps the opening Found and adds
// WouldBeRepaired at the end.
inline constexpr std::string_view WouldBeUndone = "Repair would be undone at offset ";
inline constexpr std::string_view NothingFound = "No code fragments found in this file";
// The packer's name follows, then one of three endings: PackedWhatToDo alone, PackedRun and
// PackedRunWhy around what to run, or PackedUpx and PackedUpxThen around a file name.
inline constexpr std::string_view Packed = "This program looks packed with ";
inline constexpr std::string_view PackedWhatToDo = "; unpack it first, then repair it";
inline constexpr std::string_view PackedRun = "; run slowtick ";
inline constexpr std::string_view PackedRunWhy = " to unpack and repair it";
inline constexpr std::string_view PackedUpx = "; unpack it with upx -d ";
// Debian and DOS do not package UPX; its project publishes it for each platform.
inline constexpr std::string_view PackedUpxThen =
    " (upx comes from the UPX project's releases), then repair the unpacked file";
inline constexpr std::string_view Unpacked = "Unpacked ";
// Opens a parenthesis that UnpackedLinkEnd closes, so the two are written together or not at all.
// With them: "Unpacked A (the file B), packed with P: 100 bytes packed, 300 bytes unpacked".
inline constexpr std::string_view UnpackedLinkTo = " (the file ";
inline constexpr std::string_view UnpackedLinkEnd = ")";
inline constexpr std::string_view UnpackedPacker = ", packed with ";
inline constexpr std::string_view UnpackedSizes = ": ";
inline constexpr std::string_view UnpackedPackedBytes = " bytes packed, ";
inline constexpr std::string_view UnpackedBytes = " bytes unpacked";
inline constexpr std::string_view KeptAs = "The packed original is kept as ";
inline constexpr std::string_view NothingWritten = "Nothing written: ";
inline constexpr std::string_view StaysPacked = " stays packed";
inline constexpr std::string_view Done = "Done.";
// One of the steps below completes it. Reading, Writing and the like end without a space, since
// TheFile and TheFolder bring one; MakingBackup and the two temporary-file steps end with one,
// since a name follows at once.
inline constexpr std::string_view FailedWhile = "Error while ";
inline constexpr std::string_view Reading = "reading";
inline constexpr std::string_view Writing = "writing";
inline constexpr std::string_view Closing = "closing";
inline constexpr std::string_view UnpackingStep = "unpacking";
inline constexpr std::string_view Replacing = "replacing";
inline constexpr std::string_view MakingBackup = "making the backup ";
inline constexpr std::string_view CreatingTemporary = "creating a temporary file in the folder ";
inline constexpr std::string_view WritingTemporary = "writing a temporary file in the folder ";
// Like the other reasons, it starts in lower case and has no full stop, because it continues a
// line after a colon.
inline constexpr std::string_view NotRegular =
    "not a regular file; only a regular file can be replaced by its unpacked program";
inline constexpr std::string_view MoreThanOneName =
    "the file has more than one name (hard links), and replacing it under one would leave it "
    "packed under the others; copy it to a file of its own and unpack the copy";
inline constexpr std::string_view OutOfMemory = "not enough memory";
inline constexpr std::string_view Changed =
    "the name no longer leads to the file that was read, so nothing was replaced";
// This and ArchiveMoreThanOneName match NotRegular and MoreThanOneName, but speak of repaired
// members instead of an unpacked program. The conditions are the same, so the pairs should stay in
// step.
inline constexpr std::string_view ArchiveNotRegular =
    "not a regular file; only a regular file can be written anew with its repaired members";
inline constexpr std::string_view ArchiveMoreThanOneName =
    "the file has more than one name (hard links), and writing it anew under one would leave it "
    "unrepaired under the others; copy it to a file of its own and repair the copy";
inline constexpr std::string_view ArchiveWrong =
    "the new archive did not read back as it was written, so nothing was replaced";
// A copy in a member of an archive that is written anew, and a member left.
inline constexpr std::string_view FoundIn = "Code fragment found in ";
// The openings in "in " take a name first and the offset afterwards through AtOffset: "Already
// repaired in GAME.EXE at offset 512". Those without a name, such as FoundRepaired, hold the word
// "offset" themselves.
inline constexpr std::string_view FoundRepairedIn = "Already repaired in ";
inline constexpr std::string_view UndoneIn = "Repair undone in ";
inline constexpr std::string_view WouldBeUndoneIn = "Repair would be undone in ";
inline constexpr std::string_view AtOffset = " at offset ";
inline constexpr std::string_view MemberLeftAsItIs = "Member ";
// Stands between the member's name and a reason. The reasons below say "it" or "its" and so rely
// on the member having been named already.
inline constexpr std::string_view MemberLeftWhy = " left as it is: ";
// The method's number goes between this and ByMethodEnd: "compressed by method 9, which slowtick
// does not inflate".
inline constexpr std::string_view ByMethod = "compressed by method ";
inline constexpr std::string_view ByMethodEnd = ", which slowtick does not inflate";
inline constexpr std::string_view Encrypted = "it is encrypted";
inline constexpr std::string_view BadHeader =
    "its local header does not match the archive's directory";
inline constexpr std::string_view DataEndsEarly = "its compressed data ends early";
inline constexpr std::string_view BadData = "its compressed data is damaged";
inline constexpr std::string_view BadSize =
    "it inflates to another size than the archive's directory says";
inline constexpr std::string_view BadCrc = "its CRC-32 is not the one the archive's directory says";
// An archive whose members cannot be told apart.
inline constexpr std::string_view DirectoryOf = "Member directory of ";
// Follows the archive's name and leads to one of the four reasons below. ReportFinds::Decide tells
// this event when the directory cannot be read, and marks the file as having something kept in an
// archive, since its members go unsearched.
inline constexpr std::string_view CannotBeRead = " cannot be read: ";
inline constexpr std::string_view SplitArchive =
    "the archive is one part of several, and its other parts are not here";
inline constexpr std::string_view Misplaced = "it is not where the archive's end record puts it";
inline constexpr std::string_view BadEntry = "an entry of it is damaged or cut short";
inline constexpr std::string_view NoMember = "its first member is not where it says";
// An archive whose members share their bytes.
inline constexpr std::string_view MembersOf = "Members of ";
inline constexpr std::string_view ShareBytes =
    " share their bytes, so none is written anew: a repair of one would break another";
inline constexpr std::string_view TooDeep = "it is an archive nested deeper than slowtick opens";
// The limit is on the archives of one file taken together, so a small archive can meet it when
// those before it have used up the allowance. TooDeep concerns the nesting of the one archive
// instead.
inline constexpr std::string_view TooLargeToOpen =
    "it is an archive, and with it the archives in this file would inflate to more than slowtick "
    "opens";
#ifndef SLOWTICK_DOS_ONLY  // which reads no disk image
// A disk image, whose files are searched one by one.
inline constexpr std::string_view OfImage = " of ";
// Takes the place of a file's name when the copy lies in the image's bytes but in none of its
// files. ReportFinds does not treat such a copy as inside an archive, so it may still be changed.
inline constexpr std::string_view OutsideAnyFile = ", outside any file";
inline constexpr std::string_view MemberFollows = ": ";
// Begins advice that names both the file and its image: "extract A from B, repair it, and put it
// back". UndoPutBack ends it for an undo.
inline constexpr std::string_view ExtractFrom = "extract ";
inline constexpr std::string_view FromImage = " from ";
inline constexpr std::string_view RepairPutBack = ", repair it, and put it back";
inline constexpr std::string_view UndoPutBack = ", undo its repair, and put it back";
inline constexpr std::string_view InImage = " in ";
inline constexpr std::string_view FileLooksPacked = " looks packed with ";
inline constexpr std::string_view FileUnpackWhatToDo =
    "; extract it, unpack it, repair the unpacked file, and put it back";
inline constexpr std::string_view ImageForeign = " is a disk image of the format ";
// Such an image is still searched, only without its files being told apart, so finding nothing in
// it proves little.
inline constexpr std::string_view ImageForeignWhy =
    ", which slowtick does not read; searched as plain bytes, which misses what the format "
    "compresses or places out of order (convert it with qemu-img convert -O raw)";
inline constexpr std::string_view FileSystemOf = "The file system of ";
// Opens a parenthesis that SearchedAsBytes closes after the cause: " is damaged (two files claim
// one cluster); searched as plain bytes". TooManyFiles opens none and so needs SearchedAsBytesAll,
// which has no closing parenthesis.
inline constexpr std::string_view ImageDamaged = " is damaged (";
inline constexpr std::string_view CrossLinked = "two files claim one cluster";
inline constexpr std::string_view ChainOutside = "a cluster chain leaves the volume";
inline constexpr std::string_view IsoUnread = "its ISO 9660 directories cannot be read";
inline constexpr std::string_view TooManyFiles =
    " holds more files than slowtick lists of one image";
inline constexpr std::string_view SearchedAsBytesAll = "; searched as plain bytes";
inline constexpr std::string_view SearchedAsBytes = "); searched as plain bytes";
inline constexpr std::string_view OutsideFiles = "Outside any file of a disk image: ";
// For a count of one; OutsideFragments serves the others. ReportFinds raises its outside count
// only together with its count of changes, so copies left as they are do not enter it.
inline constexpr std::string_view OutsideFragment = " fragment";
inline constexpr std::string_view OutsideFragments = " fragments";
#endif
#ifndef SLOWTICK_DOS_ONLY
// The lines of a copy whose delays were looked at (--fix-delay); the DOS
// program mends none.
inline constexpr std::string_view DelaysMended = ", delays mended";
inline constexpr std::string_view DelaysWouldBeMended = ", delays would be mended";
// For a copy whose delay places are all mended already; a run with --fix-delay writes nothing to
// it.
inline constexpr std::string_view AlreadyMended = "Delays already mended at offset ";
inline constexpr std::string_view AlreadyMendedIn = "Delays already mended in ";
// Told by a run that neither undoes nor mends delays, when it meets a copy with its places found
// but not all mended. The run leaves that copy alone, which is why PartlyMendedWhat names the two
// switches that deal with it.
inline constexpr std::string_view PartlyMended = "Delays mended in part at offset ";
inline constexpr std::string_view PartlyMendedIn = "Delays mended in part in ";
inline constexpr std::string_view PartlyMendedWhat =
    ", left as it is: run slowtick --fix-delay to finish, or --undo";
// Speaks of the delays only: ReportFinds::Delays can still have the fragment itself repaired when
// the places of the delays were not found. One of the reasons below says why they were not.
inline constexpr std::string_view NotMended = "Delays not mended at offset ";
inline constexpr std::string_view NotMendedIn = "Delays not mended in ";
inline constexpr std::string_view NoLoopRoutine =
    "the fragment's call does not reach the loop routine";
inline constexpr std::string_view NoDelay = "nothing else calls the loop routine";
inline constexpr std::string_view OtherCalls = "more than one other call reaches the loop routine";
inline constexpr std::string_view NotDelay = "the other call to the loop routine is not Delay's";
inline constexpr std::string_view OtherWord = "Delay reads another word than the fragment stores";
#endif
// Has no space at its end because TheFile begins with one: "making the backup A of the file B".
inline constexpr std::string_view BackupOf = " of";
inline constexpr std::string_view TheFile = " the file ";
// Equal to UnpackedSizes and MemberFollows in its characters, but kept apart by use, so that the
// punctuation of one kind of line can change without the others.
inline constexpr std::string_view ReasonFollows = ": ";
inline constexpr std::string_view Space = " ";
// A sweep's own lines.
inline constexpr std::string_view TheFolder = " the folder ";
inline constexpr std::string_view LinkNotFollowed = "Link to a folder, not followed: ";
// The count comes before it, and this form is for exactly one file. The colon leads on to the
// totals of the summary.
inline constexpr std::string_view FileSearched = " file searched: ";
inline constexpr std::string_view FilesSearched = " files searched: ";
// The four forms, for a repair or an undo, real or dry, each open a parenthesis that Fragment or
// Fragments closes: "1 repaired (2 fragments)".
inline constexpr std::string_view SummaryRepaired = " repaired (";
inline constexpr std::string_view SummaryWouldBeRepaired = " would be repaired (";
inline constexpr std::string_view SummaryUndone = " undone (";
inline constexpr std::string_view SummaryWouldBeUndone = " would be undone (";
inline constexpr std::string_view Fragment = " fragment)";
inline constexpr std::string_view Fragments = " fragments)";
// This and SummaryPacked end in a comma and a space, so another count has to follow each;
// SummaryFailed has neither and can end the line.
inline constexpr std::string_view SummaryAlready = " already repaired, ";
inline constexpr std::string_view SummaryPacked = " packed, ";
inline constexpr std::string_view SummaryFailed = " failed";
// "These" means the files just counted, so the sentence makes sense only after the summary.
inline constexpr std::string_view SweepStopped =
    "Stopped by Ctrl-C; the files after these were not searched.";

// What is wrong with packed data that cannot be unpacked.
inline constexpr std::string_view NoPackerHeader =
    "the packer's header or stub is missing or cut off";
inline constexpr std::string_view EndsEarly = "the packed data ends early";
inline constexpr std::string_view BeforeStart =
    "a back-reference points before the start of the program";
// Here the bound is the one that the packed file's own header gives, while OverLimit names a fixed
// bound. That figure is written into the text, so a change of the limit has to be made there too.
inline constexpr std::string_view TooLarge =
    "the unpacked program is larger than its header allows";
inline constexpr std::string_view RelocationOutside =
    "a relocation lies outside the unpacked program";
inline constexpr std::string_view OverLimit = "the unpacked program is larger than 1 MiB";
inline constexpr std::string_view UnknownCommand = "the packed data holds an unknown command";

// The help, around the rows of the switch table.
inline constexpr std::string_view WhatItDoes =
    "Repairs old DOS programs that stop with run-time error 200 on a fast CPU.";
inline constexpr std::string_view UsageFirst = "Usage:  ";
// Eight spaces, the width of "Usage:  ", so that further usage lines start in the same column as
// the first. A change to the length of UsageFirst needs the same change here.
inline constexpr std::string_view UsageNext = "        ";
inline constexpr std::string_view FileArgument = "FILE";
// DOS's help names the file as its usage line does.
inline constexpr std::string_view DosFileArgument = "filename.ext";
// Names FILE in its own text, so it has to agree with FileArgument if that word changes.
inline constexpr std::string_view RepairInPlace = "repair FILE in place";
// Opens a list of other spellings that AlsoNext separates and AlsoClose ends: " (also A, B)". With
// no other spelling, none of the three belongs in the row.
inline constexpr std::string_view AlsoOpen = " (also ";
inline constexpr std::string_view AlsoNext = ", ";
inline constexpr std::string_view AlsoClose = ")";
// The codes are plain text here, so a change to what the program returns has to be repeated in
// this line.
inline constexpr std::string_view ExitCodes =
    "Exit codes: 0 done, 1 a file could not be repaired, 2 usage.";
inline constexpr std::string_view ManualPosix = "The manual: man slowtick";
inline constexpr std::string_view ManualWindows = "The manual: README.md beside slowtick.exe";
inline constexpr std::string_view ManualDos = "The manual: SLOWTICK.TXT";
inline constexpr std::string_view ProgramName = "slowtick";
inline constexpr std::string_view DosProgramName = "SLOWTICK";

}  // namespace slowtick::console
