/*
 * Builds the name from text alone, without touching a disk: the name up to its extension, a dot,
 * and an extension fitted to the attempt and the letter case.
 */
#include "unpack/backup_name.h"

#include <algorithm>

namespace slowtick {
namespace {

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

}  // namespace

std::string BackupName(std::string_view name, std::string_view extension, int attempt) {
  const auto separator = std::find_if(name.rbegin(), name.rend(), IsSeparator);
  // Counts the characters up to and including the last separator, 0 without one, so a dot in a
  // folder's name is not taken for the extension's.
  const std::size_t file_at = static_cast<std::size_t>(name.rend() - separator);
  const std::string_view file = name.substr(file_at);
  // A leading dot starts a name, not an extension.
  const std::size_t dot = file.rfind('.');
  const std::size_t base_end =
      file_at + (dot == std::string_view::npos || dot == 0 ? file.size() : dot);

  std::string ext(extension);
  // OLZ becomes OL1 for attempt 1. The attempt must stay a single digit, and the extension needs
  // at least two letters.
  if (attempt > 0) ext.replace(2, std::string::npos, 1, static_cast<char>('0' + attempt));
  const bool lower =
      std::any_of(file.begin(), file.end(), [](char c) { return c >= 'a' && c <= 'z'; }) &&
      std::none_of(file.begin(), file.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (lower) {
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
  }
  return std::string(name.substr(0, base_end)) + "." + ext;
}

}  // namespace slowtick
