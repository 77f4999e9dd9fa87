// Fuzzing of the ZIP reader, the search of its members and the rewrite:
// every input that reads as an archive is searched with every find
// repaired, and where a member changes, written anew. The sanitizers catch
// a read or write out of bounds; the checks below, a search that does not
// tell each copy in a stored member's bytes once (or name the member as
// left), a rewrite that fails where it cannot, or that does not read back
// as a valid archive.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/buffer_file.h"
#include "archive/zip_rewrite.h"
#include "engine/fragment_signature.h"
#include "testing/memory_scratch.h"
#include "testing/record_members.h"

namespace {

[[noreturn]] void Broken(const char* what, int code) {
  (void)std::fprintf(stderr, "archive rewrite broken: %s (%d)\n", what, code);
  std::abort();
}

// The copies in `bytes` as a plain search finds them: every position under
// the mask, leftmost first, none overlapping the one before.
std::vector<std::uint64_t> Copies(std::span<const std::uint8_t> bytes) {
  using slowtick::FragmentLen;
  std::vector<std::uint64_t> copies;
  for (std::size_t pos = 0; pos + FragmentLen <= bytes.size();) {
    std::size_t k = 0;
    while (k < FragmentLen &&
           (bytes[pos + k] & slowtick::FragmentMask(k)) == slowtick::FragmentPattern(k)) {
      ++k;
    }
    if (k < FragmentLen) {
      ++pos;
      continue;
    }
    copies.push_back(pos);
    pos += FragmentLen;
  }
  return copies;
}

// What the visitor was told of one path.
struct Told {
  std::vector<std::uint64_t> finds;
  bool searched = false;
  bool left = false;
};

[[noreturn]] void Untold(const char* what, const std::string& path,
                         const std::vector<std::string>& lines) {
  (void)std::fprintf(stderr, "member search diverged: %s in the member \"%s\"; it was told:\n",
                     what, path.c_str());
  for (const std::string& line : lines) (void)std::fprintf(stderr, "  %s\n", line.c_str());
  std::abort();
}

// Every copy that the bytes of a stored member hold is told once, in that
// member, or the member is named as left. Only a member whose local header
// the model reads as plainly as the copies: a stored one, not encrypted,
// whose name no other member and no path inside an archive shares, whose
// record no other entry lists, and whose bytes do not start as an archive
// of its own; a record that several entries list is told of once.
void CheckCopies(std::span<const std::uint8_t> archive, const slowtick::ZipDirectory& directory,
                 const std::vector<std::string>& lines) {
  using namespace slowtick;
  std::map<std::string, Told> told;
  for (std::string_view line : lines) {
    const std::size_t space = line.find(' ');
    const std::string_view what = line.substr(0, space);
    std::string_view rest = line.substr(space + 1);
    if (what == "searched") {
      told[std::string(rest)].searched = true;
    } else if (what == "left") {
      // The path, then the last of the reasons, some of several words.
      std::size_t reason = 0;
      for (const std::string_view why : {" method ", " encrypted", " damaged ", " out of memory"}) {
        if (const std::size_t at = rest.rfind(why); at != rest.npos) reason = std::max(reason, at);
      }
      told[std::string(rest.substr(0, reason))].left = true;
    } else if (what == "find") {
      if (rest.ends_with(" inside")) rest.remove_suffix(7);
      const std::size_t at = rest.rfind(' ');
      told[std::string(rest.substr(0, at))].finds.push_back(
          std::stoull(std::string(rest.substr(at + 1))));
    }
  }
  const auto Le = [&archive](std::uint64_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
      value = value << 8 | archive[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)];
    }
    return value;
  };
  for (const ZipEntry& entry : directory.entries) {
    if (entry.method != Stored || (entry.flags & (FlagEncrypted | FlagStrongEncryption)) != 0 ||
        (entry.IsFolder() && entry.size == 0)) {
      continue;
    }
    const auto same = [&entry](const ZipEntry& other) { return other.name == entry.name; };
    if (std::count_if(directory.entries.begin(), directory.entries.end(), same) > 1) continue;
    // A record that several entries list is searched once, under one of
    // their names.
    const auto shared = [&entry](const ZipEntry& other) { return other.local == entry.local; };
    if (std::count_if(directory.entries.begin(), directory.entries.end(), shared) > 1) {
      const auto told_of = [&told](const ZipEntry& other) {
        const auto it = told.find(other.name);
        return it != told.end() && (it->second.searched || it->second.left);
      };
      std::size_t searched = 0;
      for (const ZipEntry& other : directory.entries) {
        if (shared(other) && told_of(other)) ++searched;
      }
      if (searched > 1) Untold("a record searched more than once", entry.name, lines);
      continue;
    }
    const std::string inside = entry.name + "/";
    if (std::any_of(told.begin(), told.end(),
                    [&inside](const auto& path) { return path.first.starts_with(inside); })) {
      continue;
    }
    const Told& member = told[entry.name];
    const bool header = entry.local <= archive.size() && archive.size() - entry.local >= 30 &&
                        Le(entry.local, 4) == LocalHeaderSig;
    const std::uint64_t data =
        header ? entry.local + 30 + Le(entry.local + 26, 2) + Le(entry.local + 28, 2) : 0;
    if (!header || data > archive.size() || entry.packed > archive.size() - data) {
      if (!member.left)
        Untold("a member whose bytes are not all there is not left", entry.name, lines);
      continue;
    }
    const auto bytes =
        archive.subspan(static_cast<std::size_t>(data), static_cast<std::size_t>(entry.packed));
    if (bytes.size() >= 4 && Le(data, 4) == LocalHeaderSig) continue;
    const std::vector<std::uint64_t> copies = Copies(bytes);
    if (member.left) {
      for (auto find = member.finds.begin(); find != member.finds.end(); ++find) {
        if (std::find(copies.begin(), copies.end(), *find) == copies.end()) {
          Untold("a find that is no copy", entry.name, lines);
        }
        if (std::find(member.finds.begin(), find, *find) != find) {
          Untold("a copy told twice", entry.name, lines);
        }
      }
    } else if (!member.searched) {
      Untold("a member neither searched nor left", entry.name, lines);
    } else if (member.finds != copies) {
      Untold("the finds are not the copies of its bytes", entry.name, lines);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace slowtick;
  BufferFile file(std::vector<std::uint8_t>(data, data + size));
  ZipPlan plan;
  ZipFound found = ZipFound::NotZip;
  if (ReadZipDirectory(file, size, plan.directory, found)) Broken("a read of memory failed", 0);
  if (found != ZipFound::Zip) return 0;
  testing::RecordMembers visitor;
  testing::MemoryScratch scratch;
  if (const FileError error = SearchZip(file, plan, visitor, scratch))
    Broken("the search failed", error.code);
  CheckCopies(std::span(data, size), plan.directory, visitor.lines);
  if (!plan.Changes()) return 0;
  BufferFile out;
  const RewriteResult written = RewriteZip(file, plan, out, scratch);
  // Only a member that grows past the 32-bit fields it has may stop it.
  if (written && written.error != RewriteTooLarge) Broken("the rewrite failed", written.error.code);
  if (written) return 0;
  if (written.size != out.bytes().size()) Broken("the rewrite's size is wrong", 0);
  const RewriteResult checked = CheckRewrite(out, written.size, plan);
  if (checked) Broken("the rewrite does not read back", checked.error.code);
  return 0;
}
