// Whether a file's first bytes show a disk image: a FAT volume's boot
// sector, an MBR's partition table, a dynamic VHD's footer copy, a raw CD's
// sector sync, the volume descriptor of a plain ISO 9660 image, or the
// mark of an image format that slowtick does not read. Freestanding, so
// that a front end that reads no image (DOS) can tell one from a program
// and refuse to write into it; the image layer asks the same before it
// reads one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/file_offset.h"

namespace slowtick {

/// The first bytes of a file that MayBeDiskImage looks at: one sector.
inline constexpr std::size_t ImageMarkSize = 512;

/// Whether `sector` (ImageMarkSize bytes) is a FAT volume's boot sector: a
/// jump to the boot code and a BIOS parameter block whose every field can
/// be one.
[[nodiscard]] bool IsFatBootSector(std::span<const std::uint8_t> sector);

/// Whether `sector` (ImageMarkSize bytes) holds an MBR's partition table:
/// its signature, each entry's status 00h or 80h, and one entry used.
[[nodiscard]] bool IsPartitionTable(std::span<const std::uint8_t> sector);

/// The name of the image format whose mark `head`, a file's first bytes,
/// carries, of those that slowtick does not read (qcow2, VDI, VMDK, CHD);
/// empty for any other file.
[[nodiscard]] std::string_view ForeignImageFormat(std::span<const std::uint8_t> head);

/// Whether `head`, a file's first ImageMarkSize bytes (or all there are),
/// may begin a disk image; a plain ISO 9660 image shows its mark further
/// on, at IsoMarkAt.
[[nodiscard]] bool MayBeDiskImage(std::span<const std::uint8_t> head);

/// Where a plain ISO 9660 image holds its first volume descriptor's
/// "CD001", after the 32 KiB that the volume leaves to the system.
inline constexpr std::size_t IsoMarkAt = 16 * 2048 + 1;
inline constexpr std::string_view IsoMark = "CD001";

/// 00h, ten FFh and 00h: what begins each raw CD sector of 2,352 bytes.
inline constexpr std::string_view CdSync{"\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00", 12};

/// Whether `block`, the bytes of a file from `offset` on, shows a disk
/// image that a run which reads none must not write into: at the file's
/// start a FAT volume's boot sector, an MBR's partition table, a dynamic
/// VHD's footer copy or a raw CD's sector sync, or the ISO 9660 volume
/// descriptor of a plain CD image where it stands. Every mark lies before
/// any file's bytes in the image.
[[nodiscard]] bool ShowsDiskImage(FileOffset offset, std::span<const std::uint8_t> block);

}  // namespace slowtick
