// The dialogue's archives port over ZIP: an archive is recognised by its
// end record, its members searched (zip_search.h) and, where one changes,
// the archive written anew (zip_rewrite.h) by the platform's replacement
// of the held file, archives inside it spilling into the platform's
// scratch files. A front end that has no platform of its own (the page)
// gives a replacer and scratch files that keep to memory.
#pragma once

#include <optional>
#include <string>

#include "archive/zip_rewrite.h"
#include "engine/archives.h"

namespace slowtick {

/// The archive layer's visitor as the dialogue's finds: of the archive that
/// the run's file is, or of one that is the file `image_file` of a disk
/// image, whose finds are only told and whose members are named with the
/// file's path.
class ZipFindsVisitor final : public MemberVisitor {
 public:
  explicit ZipFindsVisitor(MemberFinds& finds, std::string_view image_file = {},
                           std::string_view image_short = {})
      : finds_(finds), image_file_(image_file), image_short_(image_short) {}

  ScanListener& Searching(std::string_view path, ScanFile& member, bool written) override;
  void SharedBytes(std::string_view path) override;
  void Searched(std::string_view, const ScanResult&) override { searching_ = false; }
  void Left(std::string_view path, LeftWhy why, std::uint16_t method, MemberDamage damage) override;

 private:
  static MemberLeft LeftFor(LeftWhy why, MemberDamage damage);
  std::string_view Joined(std::string_view path);

  MemberFinds& finds_;
  std::string_view image_file_;
  std::string_view image_short_;
  std::string joined_;
  bool searching_ = false;
};

/// The new archive, which a replacer writes and checks.
class ArchiveContents {
 public:
  /// Writes the whole archive into `out`, an empty file, from offset 0.
  virtual RewriteResult Write(ScanFile& out) = 0;
  /// Reads the `size` bytes that Write wrote back into `written` and checks
  /// them.
  virtual RewriteResult Check(ScanFile& written, std::uint64_t size) = 0;

 protected:
  ~ArchiveContents() = default;
};

/// Where a rewritten archive goes: the platform's part.
class ArchiveReplacer {
 public:
  /// Puts `contents` in place of the file `name`, which the run holds, all
  /// or nothing: written under a name of its own, checked, then renamed.
  virtual ReplaceReport Replace(std::string_view name, ArchiveContents& contents) = 0;
  /// `error`, which Replace gave, in words; valid until the next call.
  virtual std::string_view Reason(FileError error) = 0;

 protected:
  ~ArchiveReplacer() = default;
};

class ZipArchives final : public Archives {
 public:
  ZipArchives(ArchiveReplacer& replacer, ScratchFiles& scratch)
      : replacer_(replacer), scratch_(scratch) {}

  /// Watches the pass's blocks for an end record's signature in the
  /// file's tail, where the file layer knows the size.
  ScanFile& Begin(ScanFile& file) override;
  void Take(FileOffset offset, std::span<const std::uint8_t> block) override {
    watch_.Take(offset, block);
  }
  /// Finds the file's size by reads where the file layer does not know
  /// it, then its end record.
  ArchiveOpened Open(FileError& error, ZipUnreadable& why) override;
  /// Reads the members' local headers at the first ask.
  FindPlace Tells(FileOffset offset, FileError& error) override;
  FileError Search(MemberFinds& finds) override;
  bool Changes() override { return plan_ && plan_->Changes(); }
  ReplaceReport Rewrite(std::string_view name) override;
  FileError WriteHeld() override;
  std::string_view Reason(FileError error) override;

 private:
  // The file as the plain pass sees it, its writes held once `holding`,
  // with their bytes laid over its looks at offsets.
  class Plain final : public ScanFile {
   public:
    FileError Read(std::span<std::uint8_t> buffer, std::size_t& count) override {
      return file->Read(buffer, count);
    }
    FileError WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    FileError ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer,
                     std::size_t& count) override;
    bool KnownSize(FileOffset& size) override { return file->KnownSize(size); }
    ReadAhead* Ahead() override { return file->Ahead(); }

    ScanFile* file = nullptr;
    bool holding = false;
    std::vector<Patch> held;
  };

  ArchiveReplacer& replacer_;
  ScratchFiles& scratch_;
  ScanFile* file_ = nullptr;
  Plain plain_;
  ZipEndWatch watch_;
  std::optional<ZipPlan> plan_;
  // Where the data of the members searched lies, once asked.
  std::optional<std::vector<ByteRange>> searched_;
};

}  // namespace slowtick
