/*
 * Splits configuration text into key and value views, and reads a configuration file into a
 * caller-owned string only when it is a plain file within a byte limit.
 */
#include "platform/config_file.h"

#include "platform/file_system.h"

namespace platform {

ConfigEntries parse_config_text(std::string_view text) {
  ConfigEntries entries;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a trailing newline is still parsed; the text then becomes empty and ends
    // the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const size_t equals = line.find('=');
    // A line such as "KEY=" has equals + 1 equal to its size and is skipped.
    if (equals == std::string_view::npos || equals + 1 == line.size()) continue;
    entries.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return entries;
}

ConfigRead read_config_file(const std::string& path, uint64_t max_bytes, std::string& text) {
  text.clear();
  FileInfo info;
  if (!stat_file(path, info)) return ConfigRead::kMissing;
  if (!info.regular) return ConfigRead::kFailed;
  if (info.size > max_bytes) return ConfigRead::kTooLarge;
  if (read_whole_file(path, text) != ReadResult::kRead) return ConfigRead::kFailed;
  // It may have grown since it was measured.
  if (text.size() > max_bytes) {
    text.clear();
    return ConfigRead::kTooLarge;
  }
  return ConfigRead::kRead;
}

}  // namespace platform
