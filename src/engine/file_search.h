// The search of one file, from its opening to the end of its events.
#pragma once

#include <string_view>

#include "engine/dialogue.h"
#include "engine/member_search.h"
#include "engine/repair_file.h"
#include "engine/report_finds.h"
#include "engine/teller.h"
#include "engine/unpacking.h"
#include "engine/window_scan.h"

namespace slowtick::dialogue {

// The search of one file: its exit code and what the sweep counts it as.
struct Searched {
  int code;
  SweepFileResult result;
  bool completed;
};

inline constexpr Searched Failed = {ExitFileError, {SweepOutcome::Failed, 0, 0}, false};

// The operation that stopped a pass, as the error line names it.
FailedStep Doing(ScanFailure failure);

// The end of a file's events, with what it came to.
void TellEnd(Teller& out, std::string_view name, SweepFileResult result, bool completed);

// The end of a run over one file, which a sweep's summary counts as one.
int Summary(Teller& out, const Searched& searched);

// A file's events between its FileBegin and its FileEnd. Where `members`
// opens the file as an archive, the plain pass searches only its bytes
// outside the archive (a stub), and the members are searched after it.
// The file is opened as one at the pass's first find, or after the pass,
// so that a file whose blocks show no archive's end is not read again.
template <typename Members>
Searched Search(std::string_view name, RepairFile& file, Teller& out, Unpacking* unpacking,
                RunMode mode, Members* members);

// One file's events, from FileBegin to FileEnd.
template <typename Members = NoMembers>
Searched SearchFile(std::string_view name, RepairFile& file, Teller& out, Unpacking* unpacking,
                    RunMode mode, Members* members = nullptr);

}  // namespace slowtick::dialogue
