#include "cli/console_window.h"

namespace slowtick {

bool KeepsWindowOpen(const ConsoleFacts& facts) {
  // A console of its own: no shell or script shares it. Output elsewhere
  // leaves nothing on screen to read, and input elsewhere no key to wait for.
  return facts.attached_processes == 1 && facts.output_is_console && facts.input_is_console;
}

std::string UnpackOffer(std::size_t count) {
  const std::string what =
      count == 1 ? "the packed program named above"
                 : "the " + std::to_string(count) + " packed programs named above, each";
  return "Press U to unpack and repair " + what +
         " with its packed original kept beside it, or any other key to close this window.";
}

bool AcceptsUnpackOffer(int key) { return key == 'u' || key == 'U'; }

}  // namespace slowtick
