// Runs the built slowtick binary as a child process, the way a user's shell
// would, for the tests that need the real program: injected faults, kills,
// concurrent runs and odd standard streams.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace slowtick::testing {

/// Where the child's standard output goes.
enum class Stdout {
  Captured,    // a scratch file, returned as ToolResult::output
  Closed,      // no descriptor 1 at all (`>&-`)
  Full,        // /dev/full: every write fails with ENOSPC
  BrokenPipe,  // a pipe whose reading end is already closed
};

/// The enumerator's name, for test names and gtest's messages.
const char* ToString(Stdout out);
inline void PrintTo(Stdout out, std::ostream* os) { *os << ToString(out); }

struct ToolOptions {
  /// NAME=VALUE entries added to the inherited environment.
  std::vector<std::string> env;
  Stdout out = Stdout::Captured;
  /// Preloads the fault-injecting library (see fault_shim.cc).
  bool fault_shim = false;
  /// Runs the child under this user and group instead of the caller's.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  /// A program (its full name first) that runs slowtick with its parameters
  /// after these, as strace does; none runs slowtick itself.
  std::vector<std::string> wrapper;
};

struct ToolResult {
  /// The exit code, or -1 when the child ended by a signal.
  int exit_code = -1;
  /// The signal that ended the child, or 0.
  int signal = 0;
  std::string output;
};

/// A started run of slowtick with the given parameters.
class ToolProcess {
 public:
  explicit ToolProcess(const std::vector<std::string>& params, const ToolOptions& options = {});
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  pid_t pid() const { return pid_; }
  /// Waits until the child has stopped itself (SIGSTOP).
  void WaitStopped();
  void Signal(int sig);
  /// Waits for the end of the child and collects what it wrote.
  ToolResult Wait();

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
};

/// Runs slowtick to its end.
ToolResult RunTool(const std::vector<std::string>& params, const ToolOptions& options = {});

/// The kills of a series, in the form of strace's `-e inject=`: one at each
/// system call in `log` (strace's `-f -qq -o` output of one whole run) from
/// the first that names `name` on; strace counts each call by its name, so
/// the kill at the Nth call in all is the kill at that name's Kth.
std::vector<std::string> KillPoints(const std::string& log, const std::string& name);

}  // namespace slowtick::testing
