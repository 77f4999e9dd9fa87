// A preloadable library for the tests: it makes chosen calls of the POSIX
// file layer fail on one file, so that the real program meets the faults a
// failing disk, a full disk or a flaky network share would give it.
//
// SLOWTICK_FAULT_FILE names the file; calls on any other descriptor pass
// through. SLOWTICK_FAULT holds rules separated by blanks, each
// CALL:NTH:EFFECT, where CALL is read, pread, pwrite, flush (fsync or
// fdatasync), close or link (a new name for the file, as a backup takes), NTH
// counts the calls of that kind on the file from 1 (a trailing + means "and
// every later one"), and EFFECT is an errno name (EIO, ENOSPC, EPERM: what
// link() gives on FAT), "short" (do at most half of what was asked) or "stop"
// (the process stops itself with SIGSTOP first, so that a test can hold it at
// a known point). A rule for the Nth call alone wins over one for the Nth and
// every later call.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Call { Read, Pread, Pwrite, Flush, Close, Link, Count };

struct Rule {
  Call call;
  unsigned long nth;
  bool and_later;
  int error;  // 0 for the effects without an errno
  bool shorten;
  bool stop;
};

struct Faults {
  bool active = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::vector<Rule> rules;
  unsigned long calls[static_cast<int>(Call::Count)] = {};
};

bool ParseCall(std::string_view name, Call& call) {
  if (name == "read")
    call = Call::Read;
  else if (name == "pread")
    call = Call::Pread;
  else if (name == "pwrite")
    call = Call::Pwrite;
  else if (name == "flush")
    call = Call::Flush;
  else if (name == "close")
    call = Call::Close;
  else if (name == "link")
    call = Call::Link;
  else
    return false;
  return true;
}

bool ParseEffect(std::string_view name, Rule& rule) {
  if (name == "short")
    rule.shorten = true;
  else if (name == "stop")
    rule.stop = true;
  else if (name == "EIO")
    rule.error = EIO;
  else if (name == "ENOSPC")
    rule.error = ENOSPC;
  else if (name == "EPERM")
    rule.error = EPERM;
  else
    return false;
  return true;
}

// A rule the shim cannot read would make a test pass for the wrong reason.
[[noreturn]] void BadRule(std::string_view text) {
  const std::string message = "fault shim: cannot read rule '" + std::string(text) + "'\n";
  (void)!::write(2, message.data(), message.size());
  std::abort();
}

Rule ParseRule(std::string_view text) {
  Rule rule{};
  const std::size_t first = text.find(':');
  const std::size_t second = text.find(':', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) BadRule(text);
  if (!ParseCall(text.substr(0, first), rule.call)) BadRule(text);
  std::string nth(text.substr(first + 1, second - first - 1));
  if (!nth.empty() && nth.back() == '+') {
    rule.and_later = true;
    nth.pop_back();
  }
  char* end = nullptr;
  rule.nth = std::strtoul(nth.c_str(), &end, 10);
  if (nth.empty() || *end != '\0' || rule.nth == 0) BadRule(text);
  if (!ParseEffect(text.substr(second + 1), rule)) BadRule(text);
  return rule;
}

Faults& State() {
  static Faults faults = [] {
    Faults f;
    const char* file = std::getenv("SLOWTICK_FAULT_FILE");
    const char* rules = std::getenv("SLOWTICK_FAULT");
    struct stat st {};
    if (file == nullptr || rules == nullptr || ::stat(file, &st) != 0) return f;
    f.active = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    std::string_view rest(rules);
    while (!rest.empty()) {
      const std::size_t blank = rest.find(' ');
      const std::string_view word = rest.substr(0, blank);
      if (!word.empty()) f.rules.push_back(ParseRule(word));
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    return f;
  }();
  return faults;
}

// The rule that applies to this call of `call` on the file `st`, or nullptr.
const Rule* MatchFile(Call call, const struct stat& st) {
  Faults& f = State();
  if (st.st_dev != f.dev || st.st_ino != f.ino) return nullptr;
  const unsigned long n = ++f.calls[static_cast<int>(call)];
  const Rule* match = nullptr;
  for (const Rule& rule : f.rules) {
    if (rule.call != call) continue;
    if (n == rule.nth) {
      match = &rule;
      break;
    }
    if (match == nullptr && rule.and_later && n > rule.nth) match = &rule;
  }
  if (match != nullptr && match->stop) (void)::raise(SIGSTOP);
  return match;
}

// The rule that applies to this call of `call` on `fd`, or nullptr.
const Rule* Match(Call call, int fd) {
  if (!State().active) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return nullptr;
  return MatchFile(call, st);
}

template <typename Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

std::size_t Shortened(std::size_t count) { return count > 1 ? count / 2 : count; }

// Applies the rule for this call, if there is one: false when the call is
// to fail (errno is set); otherwise `count` may have been cut short.
bool Allowed(Call call, int fd, size_t& count) {
  if (const Rule* rule = Match(call, fd)) {
    if (rule->error != 0) {
      errno = rule->error;
      return false;
    }
    if (rule->shorten) count = Shortened(count);
  }
  return true;
}

// As Allowed, for a call that moves no bytes.
bool Flushable(int fd) {
  std::size_t none = 0;
  return Allowed(Call::Flush, fd, none);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  if (!Allowed(Call::Read, fd, count)) return -1;
  return next(fd, buf, count);
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (!Allowed(Call::Pread, fd, count)) return -1;
  return next(fd, buf, count, offset);
}

// With 64-bit file offsets on a 32-bit system, pread is called by this name.
ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
  if (!Allowed(Call::Pread, fd, count)) return -1;
  return next(fd, buf, count, offset);
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (!Allowed(Call::Pwrite, fd, count)) return -1;
  return next(fd, buf, count, offset);
}

// With 64-bit file offsets on a 32-bit system, pwrite is called by this name.
ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (!Allowed(Call::Pwrite, fd, count)) return -1;
  return next(fd, buf, count, offset);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  if (!Flushable(fd)) return -1;
  return next(fd);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  if (!Flushable(fd)) return -1;
  return next(fd);
}

int link(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("link");
  struct stat st {};
  if (State().active && ::stat(from, &st) == 0) {
    if (const Rule* rule = MatchFile(Call::Link, st); rule != nullptr && rule->error != 0) {
      errno = rule->error;
      return -1;
    }
  }
  return next(from, to);
}

int close(int fd) {
  static const auto next = Next<int (*)(int)>("close");
  const Rule* rule = Match(Call::Close, fd);
  // Linux frees the descriptor even when close reports an error.
  const int result = next(fd);
  if (rule != nullptr && rule->error != 0) {
    errno = rule->error;
    return -1;
  }
  return result;
}

}  // extern "C"
