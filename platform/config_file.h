// The node's configuration files under config/ (config/ads_publisher.conf,
// config/google_sign_in.conf): KEY=VALUE lines. An empty line, a line whose
// first character is '#' and a line without '=' are skipped; one trailing
// CR is dropped; the key is the text before the first '=' (matched exactly,
// no blank trimmed), the value the text after it as it is; an entry with an
// empty value is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using ConfigEntries = std::vector<std::pair<std::string_view, std::string_view>>;

// The entries of `text`, in file order (a later one for the same key is the
// one that counts); views into `text`.
ConfigEntries parse_config_text(std::string_view text);

enum class ConfigRead {
  kRead,
  kMissing,   // no such file
  kTooLarge,  // larger than the limit given: not read
  kFailed,    // it exists but is not a plain file, or could not be read
};
// Reads the file at `path` into `text` when it is a plain file of at most
// `max_bytes`.
ConfigRead read_config_file(const std::string& path, uint64_t max_bytes, std::string& text);

}  // namespace platform
