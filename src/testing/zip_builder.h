// ZIP archives made by the tests, byte by byte, so that each case has the
// exact layout it is about: data descriptors, ZIP64 fields, a stub, and the
// damage that no archiver makes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "testing/test_files.h"

namespace slowtick::testing {

struct ZipMember {
  std::string name{};
  Bytes data{};
  /// 0 stores, 8 deflates; any other method stores the data as given.
  std::uint16_t method = 8;
  std::uint16_t flags = 0;  // added to the descriptor's flag
  /// A data descriptor after the data, its local header's fields zero.
  bool descriptor = false;
  bool descriptor_signature = true;
  /// Sizes and offset in ZIP64 extra fields, local and central.
  bool zip64 = false;
  Bytes extra{};  // an extra field of the member's own, in both headers
  std::string comment{};
  // Damage: a CRC-32 off by one; the last compressed bytes dropped (the
  // sizes say the shorter length); the directory's offset off by one; a
  // size too small.
  bool bad_crc = false;
  std::size_t cut = 0;
  bool lying_offset = false;
  /// The headers say the member holds this many bytes fewer than it does.
  std::size_t short_size = 0;
  /// Or this many more, as a directory that claims more than its archive
  /// holds does.
  std::uint64_t long_size = 0;
};

struct ZipOptions {
  Bytes prefix{};  // a stub before the archive
  /// Offsets count from the start of the file (zip -A), not from the
  /// archive's own start (a stub put before it by cat).
  bool offsets_from_file = true;
  bool zip64_end = false;  // ZIP64 end record and locator
  std::string comment{};
};

Bytes MakeZip(const std::vector<ZipMember>& members, const ZipOptions& options = {});

/// `size` bytes of filler with a fragment at each of `offsets`.
Bytes Program(std::size_t size, const std::vector<std::uint64_t>& offsets, std::uint32_t seed = 1);

/// Bytes that deflate to a small part of their size, so that each read of
/// a member's scan inflates a whole block: a short cycle with no BFh byte,
/// with a fragment at each of `offsets`.
Bytes Compressible(std::size_t size, const std::vector<std::uint64_t>& offsets);

/// `data` deflated as a raw stream.
Bytes Deflate(const Bytes& data, int level = 6);

/// `zip`, an archive of one member, no extra fields and no comment, with
/// its directory's entry `copies` times: each entry but the last renamed
/// where `renamed`, as if other members lay there.
Bytes Relisted(const Bytes& zip, std::size_t copies, bool renamed);

}  // namespace slowtick::testing
