// --unpack: the packed program unpacked, repaired and put in its place.
#pragma once

#include <string_view>

#include "engine/repair_file.h"
#include "engine/teller.h"
#include "engine/unpacking.h"

namespace slowtick::dialogue {

/// One file unpacked and repaired, from FileBegin to the summary; returns
/// the exit code.
int UnpackAndRepair(std::string_view name, RepairFile& file, Teller& out, Unpacking& unpacking);

}  // namespace slowtick::dialogue
