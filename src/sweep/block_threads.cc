#include "sweep/block_threads.h"

#include <algorithm>
#include <system_error>

namespace slowtick {
namespace {

// Looks before a wait sleeps: a block comes every few microseconds, and a
// sleep and a wake cost a system call each, on a virtual machine an
// interrupt to another processor too.
constexpr int Looks = 4096;

// The slots of each thread: a thread that the system holds back for a
// while keeps the others waiting only once they are this many blocks ahead.
constexpr std::size_t SlotsEach = 4;

// Waits until `state` is `wanted`, or until `stop`.
void Await(const std::atomic<std::uint32_t>& state, std::uint32_t wanted,
           const std::atomic<bool>& stop) {
  for (int k = 0; k < Looks; ++k) {
    if (state.load() == wanted) return;
  }
  for (std::uint32_t now = state.load(); now != wanted && !stop.load(); now = state.load()) {
    state.wait(now);
  }
}

// Sets `state` to `value` and wakes the thread that waits for it.
void Tell(std::atomic<std::uint32_t>& state, std::uint32_t value) {
  state.store(value);
  state.notify_one();
}

}  // namespace

// Block k lives in one of its thread's slots from its read until the
// scan gives it back. The states count blocks modulo 2^32, enough to tell a
// slot's next block from the one before.
struct BlockThreads::Slot {
  std::uint8_t* bytes = nullptr;  // WindowLead bytes of room, then the block
  // What the read came to, set before `filled` says which block it is.
  std::size_t length = 0;
  bool holds_copy = false;
  FileError error;
  std::atomic<std::uint32_t> filled = 0;  // the block read into it, plus one
  std::atomic<std::uint32_t> freed = 0;   // the block given back from it, plus one
};

BlockThreads::BlockThreads(unsigned threads, std::size_t block_size)
    : threads_(std::max(threads, 1u)), block_size_(block_size) {}

BlockThreads::~BlockThreads() { End(); }

BlockThreads::Slot& BlockThreads::SlotOf(std::uint64_t block) {
  const std::uint64_t threads = readers_count_.load();
  return slots_[static_cast<std::size_t>(SlotsEach * (block % threads) +
                                         block / threads % SlotsEach)];
}

bool BlockThreads::Begin(ScanFile& file, FileOffset size) {
  End();
  file_ = &file;
  size_ = size;
  blocks_ = (size + block_size_ - 1) / block_size_;
  const std::size_t slots = SlotsEach * threads_;
  if (!slots_) {
    slots_ = std::make_unique<Slot[]>(slots);
    const std::size_t stride = WindowLead + block_size_;
    // Only the pages that a block touches are ever mapped.
    room_.reset(new std::uint8_t[slots * stride + WindowLead]);
    const auto start = reinterpret_cast<std::uintptr_t>(room_.get());
    std::uint8_t* const first = room_.get() + (WindowLead - start % WindowLead) % WindowLead;
    for (std::size_t k = 0; k < slots; ++k) slots_[k].bytes = first + k * stride;
  }
  for (std::size_t k = 0; k < slots; ++k) {
    slots_[k].filled.store(0);
    slots_[k].freed.store(0);
  }
  given_ = 0;
  ended_ = false;
  stop_.store(false);
  readers_count_.store(0);
  for (unsigned k = 0; k < threads_; ++k) {
    try {
      readers_.emplace_back([this, k] { Read(k); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for read the same blocks
    }
  }
  // The threads start reading once they know how many read.
  readers_count_.store(static_cast<std::uint32_t>(readers_.size()));
  readers_count_.notify_all();
  return !readers_.empty();
}

void BlockThreads::Read(unsigned thread) {
  std::uint32_t threads = 0;
  while ((threads = readers_count_.load()) == 0) readers_count_.wait(0);
  for (std::uint64_t k = thread; k < blocks_ && !stop_.load(); k += threads) {
    Slot& slot = SlotOf(k);
    // The block before in this slot must be given back first.
    if (k >= SlotsEach * threads) {
      Await(slot.freed, static_cast<std::uint32_t>(k - SlotsEach * threads + 1), stop_);
      if (stop_.load()) return;
    }
    const FileOffset at = k * block_size_;
    const auto ask = static_cast<std::size_t>(std::min<FileOffset>(block_size_, size_ - at));
    const std::span<std::uint8_t> block(slot.bytes + WindowLead, ask);
    std::size_t count = 0;
    slot.error = file_->ReadAt(at, block, count);
    slot.length = count;
    slot.holds_copy = !slot.error && HoldsCopy(block.first(count));
    Tell(slot.filled, static_cast<std::uint32_t>(k + 1));
  }
}

AheadBlock BlockThreads::Next() {
  const std::uint64_t k = given_;
  if (k > 0) Tell(SlotOf(k - 1).freed, static_cast<std::uint32_t>(k));
  if (ended_ || k >= blocks_) return {};
  Slot& slot = SlotOf(k);
  Await(slot.filled, static_cast<std::uint32_t>(k + 1), stop_);
  ++given_;
  const FileOffset asked = std::min<FileOffset>(block_size_, size_ - k * block_size_);
  // A file that ends before the size it had, or cannot be read, ends the
  // blocks there, as the scan's own reads would end them.
  ended_ = slot.error || slot.length < asked;
  if (slot.error) return {{}, false, slot.error};
  return {std::span(slot.bytes + WindowLead, slot.length), slot.holds_copy, {}};
}

void BlockThreads::End() {
  if (readers_.empty()) return;
  stop_.store(true);
  // A thread that waits for a slot wakes to see the stop.
  for (std::size_t k = 0; k < SlotsEach * threads_; ++k) {
    slots_[k].freed.fetch_add(0x80000000u);
    slots_[k].freed.notify_all();
  }
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
}

ReadAhead* AheadFile::Ahead() {
  FileOffset size = 0;
  if (!file_.KnownSize(size) || size < least_ || !threads_.Begin(file_, size)) return nullptr;
  return &threads_;
}

}  // namespace slowtick
