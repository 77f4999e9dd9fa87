// The blocks of one large file read and searched on threads of their own
// ahead of its scan, so that a run over one file uses the processors as a
// sweep does, while the scan reports and repairs in file order as ever.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/file_offset.h"
#include "engine/repair_file.h"
#include "engine/window_scan.h"

namespace slowtick {

/// Reads a file's blocks on several threads, each block whole at its own
/// offset, and searches each alone (HoldsCopy), ahead of the scan, which
/// takes them in file order. Thread t of n reads blocks t, t + n, t + 2n
/// and so on, into two slots of its own: memory stays at two blocks for
/// each thread, whatever the file's size, and each wait involves two
/// threads only.
class BlockThreads final : public ReadAhead {
 public:
  /// Blocks of `block_size` bytes (a multiple of WindowLead), read on
  /// `threads` threads: by default the scan's own, so that a failed read
  /// stops the scan where the scan's own read of the file would stop it.
  explicit BlockThreads(unsigned threads, std::size_t block_size = BlockSize);
  ~BlockThreads();
  BlockThreads(const BlockThreads&) = delete;
  BlockThreads& operator=(const BlockThreads&) = delete;

  /// Starts reading the first `size` bytes of `file`, which is read through
  /// ReadAt from the threads while the scan writes and looks through it:
  /// false where not even one thread could be started.
  [[nodiscard]] bool Begin(ScanFile& file, FileOffset size);

  /// The next block, once read: empty after the last one, and after a
  /// block that the file ended in or a failed read.
  AheadBlock Next() override;

  /// Stops the threads and waits for them.
  void End() override;

 private:
  struct Slot;

  // Thread `thread` of readers_: reads its blocks until none is left.
  void Read(unsigned thread);
  Slot& SlotOf(std::uint64_t block);

  unsigned threads_;
  std::size_t block_size_;
  ScanFile* file_ = nullptr;
  FileOffset size_ = 0;
  std::uint64_t blocks_ = 0;  // the blocks of the first size_ bytes
  // How many threads read, once all are started; 0 until then.
  std::atomic<std::uint32_t> readers_count_ = 0;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<std::uint8_t[]> room_;
  // The scan's alone: the next block it takes, and whether the blocks end.
  std::uint64_t given_ = 0;
  bool ended_ = false;
  std::atomic<bool> stop_ = false;
  std::vector<std::thread> readers_;
};

/// `file` as a run over it sees it, with the blocks of a file of at least
/// `least` bytes, by the size that its open tells, read ahead by `threads`.
class AheadFile final : public RepairFile {
 public:
  AheadFile(RepairFile& file, BlockThreads& threads, FileOffset least)
      : file_(file), threads_(threads), least_(least) {}

  FileError Open(std::string_view name, OpenFor mode) override { return file_.Open(name, mode); }
  FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.Read(buffer, count);
  }
  FileError WriteAt(FileOffset offset, std::span<const std::uint8_t> bytes) override {
    return file_.WriteAt(offset, bytes);
  }
  FileError ReadAt(FileOffset offset, std::span<std::uint8_t> buffer, std::size_t& count) override {
    return file_.ReadAt(offset, buffer, count);
  }
  bool KnownSize(FileOffset& size) override { return file_.KnownSize(size); }
  ReadAhead* Ahead() override;
  FileError Close() override { return file_.Close(); }
  std::string_view Reason(FileError error) override { return file_.Reason(error); }

 private:
  RepairFile& file_;
  BlockThreads& threads_;
  FileOffset least_;
};

}  // namespace slowtick
