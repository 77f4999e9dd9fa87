#include "cli/json_report.h"

#include <string_view>

#include "engine/shown_name.h"

namespace slowtick {
namespace {

// The text report's own check (shown_name.h), so that a name given here as
// bytes is one that the report shows with bytes escaped.
bool IsUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char Digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t left = bytes.size() - at;
    // Three bytes make 24 bits, written as four digits of six bits; missing bytes count as zero
    // and their digits become '='. The single byte 8E gives the group 8E0000, whose first two
    // digits are 35 and 32, so the result is "jg==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (left > 1)
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    if (left > 2) group |= static_cast<unsigned char>(bytes[at + 2]);
    out += Digits[(group >> 18) & 63];
    out += Digits[(group >> 12) & 63];
    out += left > 1 ? Digits[(group >> 6) & 63] : '=';
    out += left > 2 ? Digits[group & 63] : '=';
  }
  return out;
}

std::string_view OutcomeName(SweepOutcome outcome, SweepModes modes) {
  switch (outcome) {
    case SweepOutcome::Failed:
      return "failed";
    case SweepOutcome::Changed:
      if (modes.undo) return modes.dry_run ? "would_undo" : "undone";
      return modes.dry_run ? "would_repair" : "repaired";
    case SweepOutcome::AlreadyRepaired:
      return "already_repaired";
    case SweepOutcome::Packed:
      return "packed";
    case SweepOutcome::NothingFound:
      break;
  }
  return "nothing_found";
}

std::string_view ChangeName(CopyChange change, bool repaired, DelayChange delays) {
  switch (delays) {
    case DelayChange::Mended:
      if (change == CopyChange::Changed) return "mended";
      if (change == CopyChange::WouldChange) return "would_mend";
      if (change == CopyChange::LeftAsItIs) return "already_mended";
      break;
    case DelayChange::PartlyMended:
      return "partly_mended";
    case DelayChange::NotMended:
      if (change == CopyChange::Changed) return "repaired_delays_not_mended";
      if (change == CopyChange::WouldChange) return "would_repair_delays_not_mended";
      if (change == CopyChange::LeftAsItIs) return "left_delays_not_mended";
      break;
    case DelayChange::None:
      break;
  }
  switch (change) {
    case CopyChange::Changed:
      return repaired ? "undone" : "repaired";
    case CopyChange::WouldChange:
      return repaired ? "would_undo" : "would_repair";
    case CopyChange::LeftAsItIs:
      return "left";
    case CopyChange::InDiskImage:
      return "in_disk_image";
    case CopyChange::InArchive:
      break;
  }
  return "in_archive";
}

std::string_view StepName(FailedStep step) {
  switch (step) {
    case FailedStep::Opening:
      return "opening";
    case FailedStep::Reading:
      return "reading";
    case FailedStep::Writing:
      return "writing";
    case FailedStep::Closing:
      return "closing";
    case FailedStep::Unpacking:
      return "unpacking";
    case FailedStep::Replacing:
      return "replacing";
    case FailedStep::MakingBackup:
      return "making_backup";
    case FailedStep::CreatingTemporary:
      return "creating_temporary";
    case FailedStep::WritingTemporary:
      return "writing_temporary";
    case FailedStep::ReadingFolder:
      break;
  }
  return "reading_folder";
}

// The dialogue's own reasons by name; the system's in its words.
std::string WhyJson(const Event& event) {
  // Each case returns a complete JSON string with its quotes. The archive's reasons share the
  // names of the file's own where the cause is the same.
  switch (event.why) {
    case FailedWhy::NotRegular:
      return "\"not_regular\"";
    case FailedWhy::MoreThanOneName:
      return "\"more_than_one_name\"";
    case FailedWhy::OutOfMemory:
      return "\"out_of_memory\"";
    case FailedWhy::NameChanged:
      return "\"name_changed\"";
    case FailedWhy::Damaged:
      return "\"damaged\"";
    case FailedWhy::ArchiveNotRegular:
      return "\"not_regular\"";
    case FailedWhy::ArchiveMoreThanOneName:
      return "\"more_than_one_name\"";
    case FailedWhy::ArchiveWrong:
      return "\"archive_read_back_wrong\"";
    case FailedWhy::System:
      break;
  }
  return JsonString(event.reason);
}

std::string_view LeftName(MemberLeft left) {
  switch (left) {
    case MemberLeft::Method:
      return "method";
    case MemberLeft::Encrypted:
      return "encrypted";
    case MemberLeft::BadHeader:
      return "bad_header";
    case MemberLeft::Truncated:
      return "truncated";
    case MemberLeft::BadData:
      return "bad_data";
    case MemberLeft::BadSize:
      return "bad_size";
    case MemberLeft::BadCrc:
      return "bad_crc";
    case MemberLeft::TooDeep:
      return "too_deep";
    case MemberLeft::TooLarge:
      return "too_large";
    case MemberLeft::OutOfMemory:
      break;
  }
  return "out_of_memory";
}

std::string_view UnreadableName(ZipUnreadable why) {
  switch (why) {
    case ZipUnreadable::Split:
      return "split";
    case ZipUnreadable::Misplaced:
      return "misplaced";
    case ZipUnreadable::BadEntry:
      return "bad_entry";
    case ZipUnreadable::None:
    case ZipUnreadable::NoMember:
      break;
  }
  return "no_member";
}

std::string ErrorJson(const Event& event) {
  return "{\"step\":\"" + std::string(StepName(event.step)) + "\",\"reason\":" + WhyJson(event) +
         "}";
}

// How the object of a path begins: a file's, or a folder's or link's that
// is met in a sweep and not searched.
std::string FileObject(std::string_view name) {
  return "{\"type\":\"file\",\"path\":" + JsonName(name);
}

}  // namespace

std::string JsonString(std::string_view text) {
  static constexpr char Hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8Length(text, at);
    const char c = text[at];
    if (length == 0) {
      out += "\\ufffd";
      // Steps over one byte only, so valid text right after a bad byte is kept.
      ++at;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u00";
      out += Hex[(c >> 4) & 15];
      out += Hex[c & 15];
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out + "\"";
}

// JsonString would lose the bytes it replaces, so a name that is not UTF-8 is given whole in
// Base64 under another key, and a reader can still find the file.
std::string JsonName(std::string_view name) {
  if (IsUtf8(name)) return "{\"text\":" + JsonString(name) + "}";
  return "{\"bytes\":\"" + Base64(name) + "\"}";
}

// The results are dropped because the stream remembers an error, which Failed asks for later.
void JsonReport::Write(const std::string& line) {
  (void)std::fwrite(line.data(), 1, line.size(), out_);
  (void)std::fputc('\n', out_);
}

bool JsonReport::OutputLost() {
  return std::fflush(out_) != 0 || std::ferror(out_) != 0 || text_.OutputLost();
}

void JsonReport::Tell(const Event& event) {
  switch (event.kind) {
    case EventKind::Usage:
    case EventKind::Help:
    case EventKind::Version:
    case EventKind::FolderNamed:
      text_.Tell(event);
      return;
    case EventKind::FileBegin:
      fragments_.clear();
      repaired_.clear();
      packer_.clear();
      unpacked_.clear();
      backup_.clear();
      nothing_written_ = false;
      members_left_.clear();
      shared_.clear();
      directory_.clear();
      error_.clear();
      image_file_.clear();
      image_short_.clear();
      image_packed_.clear();
      image_as_bytes_.clear();
      return;
    case EventKind::Fragment:
    case EventKind::Repaired: {
      Copy copy;
      copy.offset = event.offset;
      copy.change = event.change;
      copy.member = event.member;
      copy.delays = event.delays;
      if (event.outside || !event.detail.empty()) {
        copy.in_image = true;
        copy.outside = event.outside;
        copy.file = event.detail;
        if (copy.file == image_file_) copy.short_file = image_short_;
        copy.image_offset = event.image_offset;
      }
      (event.kind == EventKind::Repaired ? repaired_ : fragments_).push_back(std::move(copy));
      return;
    }
    case EventKind::ImageFile:
      image_file_ = event.detail;
      image_short_ = event.member;
      return;
    case EventKind::ImageFilePacked:
      image_packed_.push_back("{\"file\":" + JsonName(event.detail) +
                              ",\"packer\":" + JsonString(event.packer) + "}");
      return;
    case EventKind::ImageAsBytes:
      switch (event.image) {
        case ImageUnread::Foreign:
          image_as_bytes_ = "{\"why\":\"foreign\",\"format\":" + JsonString(event.detail) + "}";
          break;
        case ImageUnread::CrossLinked:
          image_as_bytes_ = "{\"why\":\"cross_linked\"}";
          break;
        case ImageUnread::ChainOutside:
          image_as_bytes_ = "{\"why\":\"chain_outside\"}";
          break;
        case ImageUnread::TooManyFiles:
          image_as_bytes_ = "{\"why\":\"too_many_files\"}";
          break;
        case ImageUnread::IsoUnread:
          image_as_bytes_ = "{\"why\":\"iso_unread\"}";
          break;
      }
      return;
    case EventKind::Packed:
      packer_ = event.packer;
      return;
    case EventKind::Unpacked:
      unpacked_ = "{\"packer\":" + JsonString(event.packer) +
                  ",\"packed_bytes\":" + std::to_string(event.sizes[0]) +
                  ",\"unpacked_bytes\":" + std::to_string(event.sizes[1]);
      // The file that a link leads to, which is the one replaced.
      if (!event.detail.empty()) unpacked_ += ",\"file\":" + JsonName(event.detail);
      unpacked_ += '}';
      return;
    case EventKind::BackupKept:
      backup_ = JsonName(event.detail);
      return;
    case EventKind::NothingWritten:
      nothing_written_ = true;
      return;
    case EventKind::LinkNotFollowed:
      Write(FileObject(event.name) + ",\"outcome\":\"link_not_followed\"}");
      return;
    case EventKind::MemberLeft:
      members_left_.push_back("{\"member\":" + JsonName(event.member) + ",\"why\":\"" +
                              std::string(LeftName(event.left)) +
                              "\",\"method\":" + std::to_string(event.method) + "}");
      return;
    case EventKind::DirectoryUnreadable:
      directory_ = UnreadableName(event.unreadable);
      return;
    case EventKind::MembersShareBytes:
      shared_.push_back(JsonName(event.member));
      return;
    case EventKind::Failed:
      if (event.step == FailedStep::ReadingFolder) {
        Write(FileObject(event.name) + ",\"outcome\":\"failed\",\"error\":" + ErrorJson(event) +
              "}");
      } else {
        error_ = ErrorJson(event);
      }
      return;
    case EventKind::FileEnd: {
      std::string line = FileObject(event.name) + ",\"outcome\":\"" +
                         std::string(OutcomeName(event.outcome, event.modes)) + "\"";
      const auto copies = [&](std::string_view key, const std::vector<Copy>& list, bool repaired) {
        line += ",\"";
        line += key;
        line += "\":[";
        for (const Copy& copy : list) {
          if (&copy != list.data()) line += ',';
          line += "{\"offset\":" + std::to_string(copy.offset) + ",\"change\":\"" +
                  std::string(ChangeName(copy.change, repaired, copy.delays)) + "\"";
          if (!copy.member.empty()) line += ",\"member\":" + JsonName(copy.member);
          if (copy.in_image) {
            // A member of an archive in the image has no offset of the image's.
            if (copy.member.empty()) {
              line += ",\"image_offset\":" + std::to_string(copy.image_offset);
            }
            if (copy.outside) {
              line += ",\"outside_files\":true";
            } else {
              line += ",\"file\":" + JsonName(copy.file);
              if (!copy.short_file.empty()) line += ",\"short_name\":" + JsonName(copy.short_file);
            }
          }
          line += '}';
        }
        line += ']';
      };
      copies("fragments", fragments_, false);
      copies("already_repaired", repaired_, true);
      if (!packer_.empty()) line += ",\"packer\":" + JsonString(packer_);
      if (!unpacked_.empty()) line += ",\"unpacked\":" + unpacked_;
      if (nothing_written_) line += ",\"nothing_written\":true";
      if (!backup_.empty()) line += ",\"backup\":" + backup_;
      // A list of objects already written, where there is one.
      const auto list = [&line](std::string_view key, const std::vector<std::string>& items) {
        if (items.empty()) return;
        line += ",\"";
        line += key;
        line += "\":[";
        for (const std::string& item : items) {
          if (&item != items.data()) line += ',';
          line += item;
        }
        line += ']';
      };
      list("members_left", members_left_);
      list("shared_bytes", shared_);
      if (!directory_.empty()) line += ",\"directory_unreadable\":\"" + directory_ + "\"";
      list("image_files_packed", image_packed_);
      if (!image_as_bytes_.empty()) line += ",\"image_as_bytes\":" + image_as_bytes_;
      if (!error_.empty()) line += ",\"error\":" + error_;
      Write(line + "}");
      return;
    }
    case EventKind::Summary: {
      const SweepCounts& counts = *event.counts;
      std::string line = "{\"type\":\"summary\",\"summary\":{";
      const auto field = [&line](std::string_view key, std::uint64_t value) {
        line += '"';
        line += key;
        line += "\":";
        line += std::to_string(value);
        line += ',';
      };
      field("files", counts.files);
      field("changed", counts.changed);
      field("fragments", counts.changes);
      field("already_repaired", counts.already_repaired);
      field("packed", counts.packed);
      field("failed", counts.failed);
      field("outside_image_files", counts.outside);
      line += event.modes.dry_run ? "\"dry_run\":true," : "\"dry_run\":false,";
      line += event.modes.undo ? "\"undo\":true}}" : "\"undo\":false}}";
      Write(line);
      return;
    }
    case EventKind::Banner:
    case EventKind::Searching:
    case EventKind::NothingFound:
      return;
  }
}

}  // namespace slowtick
