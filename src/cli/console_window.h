// Whether a report would vanish with its window: a console program that
// Windows started in a console of its own (from Explorer, a shortcut, or a
// file dropped onto it) closes that window as soon as it ends.
#pragma once

#include <cstddef>
#include <string>

namespace slowtick {

/// What the program can learn of its console when it ends.
struct ConsoleFacts {
  /// The processes attached to the console, this one included.
  unsigned attached_processes = 0;
  /// Standard output and standard input are that console, not a file or a
  /// pipe.
  bool output_is_console = false;
  bool input_is_console = false;
};

/// True when the console window is this program's alone and shows the
/// report, so that it should wait for a key before it closes the window. A
/// console, a script or a pipe that started it keeps the report itself.
bool KeepsWindowOpen(const ConsoleFacts& facts);

/// What such a window asks before it closes when its report named `count`
/// packed programs that --unpack can unpack: there is no console to type
/// the command in, so a key does it.
std::string UnpackOffer(std::size_t count);

/// Whether `key`, pressed at that question, asks to unpack them.
bool AcceptsUnpackOffer(int key);

}  // namespace slowtick
