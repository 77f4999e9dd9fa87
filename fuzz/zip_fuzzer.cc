// Fuzzing of the ZIP reader, the search of its members and the rewrite:
// every input that reads as an archive is searched with every find
// repaired, and where a member changes, written anew. The sanitizers catch
// a read or write out of bounds; the checks below, a rewrite that fails
// where it cannot, or that does not read back as a valid archive.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "archive/buffer_file.h"
#include "archive/zip_rewrite.h"
#include "testing/memory_scratch.h"
#include "testing/record_members.h"

namespace {

[[noreturn]] void Broken(const char* what, int code) {
  (void)std::fprintf(stderr, "archive rewrite broken: %s (%d)\n", what, code);
  std::abort();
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
