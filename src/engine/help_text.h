// The help: what the tool does and every switch of a platform, composed
// from the switch table when the program is built.
#pragma once

#include "engine/line_sink.h"
#include "engine/switch_table.h"

namespace slowtick::console {

/// The help's lines for `platform`; a build that serves only DOS has DOS's.
void HelpLines(LineSink& out, Platform platform);

}  // namespace slowtick::console
