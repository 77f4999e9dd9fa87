#include "engine/delay_mend.h"

#include <span>

#include "engine/little_endian.h"

// The DOS program mends no delays, and its files know no places.
#ifndef SLOWTICK_DOS_ONLY
namespace slowtick {
namespace {

// The call's displacement in each form of the fragment, and where the call
// ends: its target is that end plus the displacement.
constexpr std::size_t ShippedCall = 19;
constexpr std::size_t ShippedCallEnd = 21;
constexpr std::size_t MendedCallAt = 23;
constexpr std::size_t MendedCallEnd = 25;
// Where the fragment stores the word: the A3h instruction's operand.
constexpr std::size_t StoreAt = 31;

void PutWord(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

// The file offset that a call ending at `call_end` reaches; false before the
// file's start.
bool CallTarget(FileOffset call_end, std::uint16_t displacement, FileOffset& target) {
  if (displacement < 0x8000) {
    target = call_end + displacement;
    return true;
  }
  const FileOffset back = 0x10000u - displacement;
  target = call_end - back;
  return call_end >= back;
}

// Whether the call of the fragment's `bytes` in form `form` is read in its
// mended place. In a copy whose writes were stopped between two places,
// every byte before some place is the shipped one and every byte from it on
// mended: where byte 21 is mended, so is the call's displacement behind it;
// where not, the shipped displacement before it is still whole.
bool MendedCall(const std::uint8_t* bytes, FragmentForm form) {
  constexpr std::size_t Decides = 21;
  return form == FragmentForm::Mended ||
         (form == FragmentForm::MendMixed &&
          bytes[Decides] == MendedRows[Decides - MendFirst].pattern);
}

// The shipped form's call displacement, from the call in the place it is read.
std::uint16_t ShippedDisplacement(const std::uint8_t* bytes, FragmentForm form) {
  if (!MendedCall(bytes, form)) return Get16(&bytes[ShippedCall]);
  return static_cast<std::uint16_t>(Get16(&bytes[MendedCallAt]) + (MendedCallEnd - ShippedCallEnd));
}

bool SameUnderMask(const std::uint8_t* bytes, const std::uint8_t* pattern, const std::uint8_t* mask,
                   std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    if ((bytes[k] & mask[k]) != pattern[k]) return false;
  }
  return true;
}

// The form of the loop routine's LoopLen bytes at `at`; false when neither.
bool LoopForm(const std::uint8_t* at, PlaceForm& form) {
  bool shipped = true;
  bool mended = true;
  for (std::size_t k = 0; k < LoopLen; ++k) {
    shipped = shipped && at[k] == ShippedLoop[k];
    mended = mended && at[k] == (k == LoopMendAt ? LoopMended : ShippedLoop[k]);
  }
  form = mended ? PlaceForm::Mended : PlaceForm::Shipped;
  return shipped || mended;
}

// The form of Delay's DelayLen bytes at `at`, false when neither; each of
// the two bytes that the mend changes may be of either form, and `split`
// says that they are of both, as a stopped write across two places leaves
// them.
bool DelayForm(const std::uint8_t* at, PlaceForm& form, bool& split) {
  std::array<std::uint8_t, DelayLen> bytes{};
  for (std::size_t k = 0; k < DelayLen; ++k) bytes[k] = at[k];
  std::size_t mended = 0;
  for (std::size_t k = 0; k < DelayMended.size(); ++k) {
    if (bytes[DelayMendAt + k] != DelayMended[k]) continue;
    bytes[DelayMendAt + k] = DelayPattern[DelayMendAt + k];
    ++mended;
  }
  form = mended == DelayMended.size() ? PlaceForm::Mended : PlaceForm::Shipped;
  split = mended != 0 && mended != DelayMended.size();
  return SameUnderMask(bytes.data(), DelayPattern.data(), DelayMask.data(), DelayLen);
}

// Which of a split place's parts a write takes first.
enum class Order : bool { EarlierFirst, LaterFirst };

// Writes the bytes of `after` that differ from `before`, which the file
// holds at `at`, in one write per place that the file stores them in, in
// `order`; a write that fails puts that part's `before` back, so that the
// place is left in a form that the next run knows.
FileError WriteChanged(ScanFile& file, FileOffset at, std::span<const std::uint8_t> before,
                       std::span<const std::uint8_t> after, Order order) {
  std::size_t first = 0;
  std::size_t end = after.size();
  while (first < end && before[first] == after[first]) ++first;
  while (end > first && before[end - 1] == after[end - 1]) --end;
  while (first < end) {
    // The part to write now, [from, to): the first place's or the last's.
    std::size_t from = first;
    std::size_t to = end;
    for (FileOffset place = file.PlaceEnd(at + from); place < at + to;
         place = file.PlaceEnd(at + from)) {
      if (order == Order::EarlierFirst) {
        to = static_cast<std::size_t>(place - at);
        break;
      }
      from = static_cast<std::size_t>(place - at);
    }
    const FileError error = file.WriteAt(at + from, after.subspan(from, to - from));
    if (error) {
      (void)file.WriteAt(at + from, before.subspan(from, to - from));
      return error;
    }
    if (order == Order::EarlierFirst) {
      first = to;
    } else {
      end = from;
    }
  }
  return {};
}

// The loop routine's and Delay's bytes in `form`.
std::array<std::uint8_t, LoopLen> LoopBytes(PlaceForm form) {
  std::array<std::uint8_t, LoopLen> bytes = ShippedLoop;
  if (form == PlaceForm::Mended) bytes[LoopMendAt] = LoopMended;
  return bytes;
}

std::array<std::uint8_t, 2> DelayBytes(PlaceForm form) {
  if (form == PlaceForm::Mended) return DelayMended;
  return {DelayPattern[DelayMendAt], DelayPattern[DelayMendAt + 1]};
}

}  // namespace

void MendFragment(std::span<std::uint8_t, FragmentLen> bytes) {
  const FragmentForm form = ClassifyFragment(bytes.data());
  if (form == FragmentForm::Mended) return;
  const auto call = static_cast<std::uint16_t>(ShippedDisplacement(bytes.data(), form) -
                                               (MendedCallEnd - ShippedCallEnd));
  for (std::size_t k = MendFirst; k < MendEnd; ++k) {
    const FragmentByte& row = MendedRows[k - MendFirst];
    if (row.mask == 0xFF) bytes[k] = row.pattern;
  }
  PutWord(&bytes[MendedCallAt], call);
}

void UnmendFragment(std::span<std::uint8_t, FragmentLen> bytes) {
  const std::uint16_t call = ShippedDisplacement(bytes.data(), ClassifyFragment(bytes.data()));
  for (std::size_t k = MendFirst; k < MendEnd; ++k) {
    if (FragmentMask(k) == 0xFF) bytes[k] = FragmentPattern(k);
  }
  PutWord(&bytes[ShippedCall], call);
}

FileError FindDelayPlaces(ScanFile& file, FileOffset offset, DelayPlaces& places) {
  places = {};
  places.fragment = offset;
  std::size_t count = 0;
  if (const FileError error = file.ReadAt(offset, places.bytes, count)) return error;
  const FragmentForm form =
      count == FragmentLen ? ClassifyFragment(places.bytes.data()) : FragmentForm::None;
  places.left = DelaysLeft::LoopRoutine;
  if (form == FragmentForm::None) return {};
  places.fragment_form = form == FragmentForm::Mended     ? PlaceForm::Mended
                         : form == FragmentForm::Repaired ? PlaceForm::Repaired
                                                          : PlaceForm::Shipped;
  places.fragment_mixed = form == FragmentForm::Mixed;
  places.fragment_split = form == FragmentForm::MendMixed;
  const bool mended = MendedCall(places.bytes.data(), form);
  FileOffset loop = 0;
  const bool reached =
      mended ? CallTarget(offset + MendedCallEnd, Get16(&places.bytes[MendedCallAt]), loop)
             : CallTarget(offset + ShippedCallEnd, Get16(&places.bytes[ShippedCall]), loop);
  if (!reached) return {};
  places.loop = loop;

  // The bytes from CallReach before the loop routine to CallReach after it,
  // with room for a Delay whose call lies at either end.
  constexpr FileOffset Before = CallReach + DelayCallAt;
  std::array<std::uint8_t, 2 * CallReach + DelayCallAt + DelayLen> around{};
  const FileOffset start = loop > Before ? loop - Before : 0;
  std::size_t have = 0;
  if (const FileError error = file.ReadAt(start, around, have)) return error;
  const auto at = [&](FileOffset file_offset) {
    return static_cast<std::size_t>(file_offset - start);
  };
  if (loop + static_cast<FileOffset>(LoopLen) > start + static_cast<FileOffset>(have) ||
      !LoopForm(&around[at(loop)], places.loop_form)) {
    return {};
  }

  // Every other call that reaches the loop routine: there must be one, and
  // it must be Delay's.
  std::size_t calls = 0;
  FileOffset delay_call = 0;
  const FileOffset first = loop > CallReach ? loop - CallReach : 0;
  const FileOffset last = loop + CallReach;
  for (FileOffset call = first; call <= last; ++call) {
    if (call + 3 > start + static_cast<FileOffset>(have)) break;
    const std::uint8_t* bytes = &around[at(call)];
    // The fragment's own call, which a copy split between the forms has in
    // both places, is no other.
    const bool own = call >= offset && call < offset + FragmentLen;
    if (bytes[0] != 0xE8 || own) continue;
    FileOffset target = 0;
    if (!CallTarget(call + 3, Get16(bytes + 1), target) || target != loop) continue;
    ++calls;
    delay_call = call;
  }
  places.left = calls == 0 ? DelaysLeft::NoDelay : DelaysLeft::OtherCalls;
  if (calls != 1) return {};
  places.left = DelaysLeft::DelayBytes;
  const FileOffset delay = delay_call - DelayCallAt;
  if (delay_call < start + DelayCallAt ||
      delay + static_cast<FileOffset>(DelayLen) > start + static_cast<FileOffset>(have) ||
      !DelayForm(&around[at(delay)], places.delay_form, places.delay_split)) {
    return {};
  }
  places.delay = delay;
  places.delay_bytes = {around[at(delay) + DelayMendAt], around[at(delay) + DelayMendAt + 1]};
  // In a runtime library's file both words are 0000, to be relocated: equal too.
  places.left = DelaysLeft::OtherWord;
  if (Get16(&around[at(delay) + DelayWordAt]) != Get16(&places.bytes[StoreAt])) return {};
  places.left = DelaysLeft::None;
  return {};
}

FileError WriteMend(ScanFile& file, const DelayPlaces& places) {
  std::array<std::uint8_t, FragmentLen> mended = places.bytes;
  MendFragment(mended);
  const std::span<const std::uint8_t> was(places.bytes);
  if (const FileError error = WriteChanged(
          file, places.fragment + MendFirst, was.subspan(MendFirst, MendEnd - MendFirst),
          std::span(mended).subspan(MendFirst, MendEnd - MendFirst), Order::LaterFirst)) {
    return error;
  }
  if (const FileError error = WriteChanged(file, places.delay + DelayMendAt, places.delay_bytes,
                                           DelayBytes(PlaceForm::Mended), Order::LaterFirst)) {
    return error;
  }
  return WriteChanged(file, places.loop, LoopBytes(places.loop_form), LoopBytes(PlaceForm::Mended),
                      Order::LaterFirst);
}

FileError WriteUnmend(ScanFile& file, const DelayPlaces& places) {
  if (const FileError error = WriteChanged(file, places.loop, LoopBytes(places.loop_form),
                                           LoopBytes(PlaceForm::Shipped), Order::EarlierFirst)) {
    return error;
  }
  if (const FileError error = WriteChanged(file, places.delay + DelayMendAt, places.delay_bytes,
                                           DelayBytes(PlaceForm::Shipped), Order::EarlierFirst)) {
    return error;
  }
  std::array<std::uint8_t, FragmentLen> shipped = places.bytes;
  UnmendFragment(shipped);
  const std::span<const std::uint8_t> was(places.bytes);
  return WriteChanged(
      file, places.fragment + MendFirst, was.subspan(MendFirst, MendEnd - MendFirst),
      std::span(shipped).subspan(MendFirst, MendEnd - MendFirst), Order::EarlierFirst);
}

}  // namespace slowtick
#endif
