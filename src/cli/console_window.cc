#include "cli/console_window.h"

namespace slowtick {

bool KeepsWindowOpen(const ConsoleFacts& facts) {
  // A console of its own: no shell or script shares it. Output elsewhere
  // leaves nothing on screen to read, and input elsewhere no key to wait for.
  return facts.attached_processes == 1 && facts.output_is_console && facts.input_is_console;
}

}  // namespace slowtick
