// A console line made of texts and names, piece by piece.
#pragma once

#include <string_view>

#include "engine/line_sink.h"
#include "engine/shown_name.h"

namespace slowtick::console {

// The name of a file, a folder or a member: any byte may be in it, so it is
// shown as ShowName says.
struct Name {
  std::string_view bytes;
};

inline void Put(LineSink& out, std::string_view text) { out.Put(text); }

inline void Put(LineSink& out, Name name) {
  ShowName(name.bytes, BuildNames, [&out](std::string_view piece) { out.Put(piece); });
}

template <typename... Pieces>
void Line(LineSink& out, const Pieces&... pieces) {
  (Put(out, pieces), ...);
  out.EndLine();
}

inline void EmptyLine(LineSink& out) { out.EndLine(); }

}  // namespace slowtick::console
