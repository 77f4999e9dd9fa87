#include "tool_process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace slowtick::testing {

const char* ToString(Stdout out) {
  switch (out) {
    case Stdout::Captured:
      return "Captured";
    case Stdout::Closed:
      return "Closed";
    case Stdout::Full:
      return "Full";
    case Stdout::BrokenPipe:
      return "BrokenPipe";
  }
  return "?";
}

namespace {

// Between fork and exec only async-signal-safe calls: any failure ends the
// child with a code no run of slowtick gives.
[[noreturn]] void ChildFailed() { ::_exit(127); }

// Runs in the child only. The descriptor 1 that dup2 makes has no close-on-exec flag, so it
// survives the execve, while output_fd itself goes.
void SetUpStdout(Stdout out, int output_fd) {
  switch (out) {
    case Stdout::Captured:
      if (::dup2(output_fd, 1) < 0) ChildFailed();
      break;
    case Stdout::Closed:
      ::close(1);
      break;
    case Stdout::Full: {
      const int fd = ::open("/dev/full", O_WRONLY);
      if (fd < 0 || ::dup2(fd, 1) < 0) ChildFailed();
      ::close(fd);
      break;
    }
    case Stdout::BrokenPipe: {
      int pipe_fds[2];
      // With both originals closed below, descriptor 1 is the only writing end and nobody reads: a
      // write raises SIGPIPE or, where that is ignored, fails with EPIPE.
      if (::pipe(pipe_fds) != 0 || ::dup2(pipe_fds[1], 1) < 0) ChildFailed();
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      break;
    }
  }
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& params, const ToolOptions& options) {
  // Everything the child needs is built before the fork.
  std::vector<std::string> args = options.wrapper;
  args.emplace_back(SLOWTICK_BINARY);
  args.insert(args.end(), params.begin(), params.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
#ifdef SLOWTICK_FAULT_SHIM  // built where preloading works: see tests/cli/CMakeLists.txt
  if (options.fault_shim) env_strings.emplace_back("LD_PRELOAD=" SLOWTICK_FAULT_SHIM);
#endif
  env_strings.insert(env_strings.end(), options.env.begin(), options.env.end());
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The file has no name, so it vanishes with its last descriptor. The copy is asked for at 3 or
  // above, clear of the standard streams.
  std::FILE* output = std::tmpfile();
  if (output == nullptr) throw std::runtime_error("tmpfile failed");
  // Close-on-exec, so that the child holds no descriptor but its own.
  output_fd_ = ::fcntl(::fileno(output), F_DUPFD_CLOEXEC, 3);
  (void)std::fclose(output);  // the copy stays open
  if (output_fd_ < 0) throw std::runtime_error("dup failed");

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    SetUpStdout(options.out, output_fd_);
    // Groups go first: after setuid to an ordinary user the process may no longer change them.
    if (options.gid && (::setgroups(0, nullptr) != 0 || ::setgid(*options.gid) != 0)) {
      ChildFailed();
    }
    if (options.uid && ::setuid(*options.uid) != 0) ChildFailed();
    ::execve(argv[0], argv.data(), envp.data());
    ChildFailed();
  }
}

ToolProcess::~ToolProcess() {
  // After Wait pid_ is -1, and kill would take that as every process the caller may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_fd_ >= 0) ::close(output_fd_);
}

void ToolProcess::WaitStopped() {
  int status = 0;
  if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
    throw std::runtime_error("the child did not stop");
  }
}

void ToolProcess::Signal(int sig) { ::kill(pid_, sig); }

ToolResult ToolProcess::Wait() {
  int status = 0;
  if (::waitpid(pid_, &status, 0) != pid_) throw std::runtime_error("waitpid failed");
  pid_ = -1;
  ToolResult result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  char buffer[4096];
  ssize_t n;
  off_t offset = 0;
  // The child shares the file offset with output_fd_ and has moved it by writing; pread starts
  // from 0 all the same.
  while ((n = ::pread(output_fd_, buffer, sizeof buffer, offset)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return result;
}

std::vector<std::string> KillPoints(const std::string& log, const std::string& name) {
  std::vector<std::string> kills;
  std::map<std::string, int> counts;
  std::ifstream lines(log);
  bool reached = false;
  for (std::string line; std::getline(lines, line);) {
    // Each line is the process ID, blanks and the call.
    const std::size_t from = line.find_first_not_of(' ', line.find_first_not_of("0123456789"));
    const std::string call = line.substr(from, line.find('(', from) - from);
    const int nth = ++counts[call];
    reached = reached || line.find(name) != std::string::npos;
    if (reached && call.find_first_of(" <+") == std::string::npos) {
      kills.push_back(call + ":signal=SIGKILL:when=" + std::to_string(nth));
    }
  }
  return kills;
}

ToolResult RunTool(const std::vector<std::string>& params, const ToolOptions& options) {
  return ToolProcess(params, options).Wait();
}

}  // namespace slowtick::testing
