// A member visitor for the archive tests and the fuzzer: decides each find
// as the dialogue does (a find inside an archive within the member is left)
// and keeps one line per event.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zip_search.h"
#include "engine/archive_check.h"

namespace slowtick::testing {

class RecordMembers final : public MemberVisitor, public ScanListener {
 public:
  /// Repairs the finds, or with `undo` undoes the repairs found.
  explicit RecordMembers(bool undo = false) : undo_(undo) {}

  ScanListener& Searching(std::string_view path, ScanFile& member, bool written) override {
    path_ = path;
    written_ = written;
    check_.emplace(member);
    ++searches;
    return *this;
  }
  void SharedBytes(std::string_view path) override {
    lines.push_back("shared " + std::string(path));
  }
  void Searched(std::string_view path, const ScanResult&) override {
    lines.push_back("searched " + std::string(path));
  }
  void Left(std::string_view path, LeftWhy why, std::uint16_t method,
            MemberDamage damage) override {
    constexpr const char* Why[] = {"method ",       "encrypted", "damaged ",
                                   "out of memory", "too deep",  "too large"};
    std::string line = "left " + std::string(path) + " " + Why[static_cast<int>(why)];
    if (why == LeftWhy::Method) line += std::to_string(method);
    if (why == LeftWhy::Damaged) {
      constexpr const char* Damage[] = {"", "header", "truncated", "data", "size", "crc"};
      line += Damage[static_cast<int>(damage)];
    }
    lines.push_back(line);
  }

  FindVerdict FragmentFound(std::uint64_t offset) override {
    return Decide("find", offset, !undo_);
  }
  FindVerdict AlreadyRepaired(std::uint64_t offset) override {
    return Decide("repaired", offset, undo_);
  }

  std::vector<std::string> lines;
  /// The members searched, each inflated once.
  int searches = 0;

 private:
  FindVerdict Decide(const char* what, std::uint64_t offset, bool change) {
    const ArchivePlace place = check_->Place(offset);
    if (place.error) return {false, place.error};
    const bool left = place.inside || !written_;
    lines.push_back(std::string(what) + " " + path_ + " " + std::to_string(offset) +
                    (left ? " inside" : ""));
    return {change && !left, {}};
  }

  bool undo_;
  bool written_ = true;
  std::string path_;
  std::optional<ArchiveCheck> check_;
};

}  // namespace slowtick::testing
