// The JSON-RPC's parameters and quantities: what the methods read from a
// request and how they write numbers as wallets expect them.
#include <utility>

#include "crypto/text.h"
#include "server/json_rpc.h"

namespace ZezozuRiziv::json_rpc {

using RozeveCrypto::ascii_lower;
using RozeveCrypto::is_hex_text;

// Collects hex digits lowest first into a 32-character buffer, which is enough for the 128 bits.
// It then appends them in reverse, so no leading zero is ever written: 255 gives "0xff".
std::string to_hex_quantity(unsigned __int128 value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  if (value == 0) return "0x0";
  char buffer[32];
  size_t n = 0;
  while (value != 0) {
    buffer[n++] = kDigits[static_cast<unsigned>(value & 0xf)];
    value >>= 4;
  }
  std::string out = "0x";
  while (n > 0) out += buffer[--n];
  return out;
}

std::string to_hex_quantity(uint64_t value) {
  return to_hex_quantity(static_cast<unsigned __int128>(value));
}

// The product is taken in 128 bits because an atomic count times 10^12 can pass 2^64. For example,
// 1 atomic unit gives 0xe8d4a51000.
std::string to_hex_wei(uint64_t atomic) {
  return to_hex_quantity(static_cast<unsigned __int128>(atomic) * kWeiPerAtomic);
}

std::optional<std::string> string_param(const JsonValue& request, size_t index) {
  const std::optional<JsonValue> params = request.find("params");
  if (!params) return std::nullopt;
  const std::optional<JsonValue> param = params->at(index);
  if (!param) return std::nullopt;
  return param->string();
}

// The length and "0x" checks come before the hex test. Only a lower-case prefix passes, but the 40
// digits may be in any case. Lower-casing makes the different spellings of one address share one
// key.
std::optional<std::string> eth_address(std::string_view text) {
  if (text.size() != 42 || !text.starts_with("0x") || !is_hex_text(text.substr(2))) {
    return std::nullopt;
  }
  return ascii_lower(text);
}

// A missing, non-string or malformed parameter all end as the empty string.
std::string address_param(const JsonValue& request) {
  // Only a real address becomes a state key: a quote or a comma in a key
  // would break state.json.
  return eth_address(string_param(request, 0).value_or("")).value_or("");
}

std::string hash_param(const JsonValue& request) { return string_param(request, 0).value_or(""); }

// The 3 to 18 character limit allows 1 to 16 digits, so the loop cannot overflow 64 bits. "0x"
// alone or 17 digits is refused. Leading zeros are kept: "0x00ff" gives 255.
std::optional<uint64_t> parse_quantity(std::string_view text) {
  if (!text.starts_with("0x") || text.size() < 3 || text.size() > 18) return std::nullopt;
  if (!is_hex_text(text.substr(2))) return std::nullopt;
  uint64_t value = 0;
  for (char c : text.substr(2)) value = value * 16 + static_cast<uint64_t>(RozeveCrypto::hex_digit_value(c));
  return value;
}

// Names are matched exactly, so "Latest" falls through to the quantity reading and is refused.
std::optional<BlockTag> parse_block_tag(std::string_view text) {
  using Kind = BlockTag::Kind;
  static constexpr std::pair<std::string_view, Kind> kNames[] = {
      {"latest", Kind::kLatest}, {"pending", Kind::kPending}, {"safe", Kind::kSafe},
      {"finalized", Kind::kFinalized}, {"earliest", Kind::kEarliest}};
  for (const auto& [name, kind] : kNames) {
    if (text == name) return BlockTag{kind, 0};
  }
  if (const std::optional<uint64_t> height = parse_quantity(text)) {
    return BlockTag{Kind::kHeight, *height};
  }
  return std::nullopt;
}

// An absent or null parameter becomes BlockTag's default, which is latest. A JSON number or any
// other non-string is refused.
std::optional<BlockTag> block_tag_of(const std::optional<JsonValue>& param) {
  if (!param || param->is_null()) return BlockTag{};
  const std::optional<std::string> text = param->string();
  if (!text) return std::nullopt;
  return parse_block_tag(*text);
}

std::optional<BlockTag> block_tag_param(const JsonValue& request, size_t index) {
  const std::optional<JsonValue> params = request.find("params");
  return block_tag_of(params ? params->at(index) : std::nullopt);
}

std::optional<uint64_t> tag_height(const BlockTag& tag, const std::vector<Block>& chain,
                                   Answer& error) {
  using Kind = BlockTag::Kind;
  // Earliest is read as height 0.
  const uint64_t height = tag.kind == Kind::kHeight ? tag.height : 0;
  // Latest, pending, safe and finalized all name the last block.
  if (!chain.empty() && tag.kind != Kind::kEarliest && tag.kind != Kind::kHeight) {
    return chain.back().index;
  }
  // Compares against the last block's index, not the chain's size. A height above it, or any tag
  // on an empty chain, falls through to the error.
  if (!chain.empty() && height <= chain.back().index) return height;
  error = Answer::error(kInvalidParams,
                        "Blocco #" + std::to_string(height) + " inesistente: " +
                            (chain.empty() ? std::string("la catena e' vuota")
                                           : "l'ultimo e' #" + std::to_string(chain.back().index)));
  return std::nullopt;
}

Answer bad_block_tag() {
  return Answer::error(kInvalidParams,
                       "Parametro del blocco non valido: serve un numero esadecimale o "
                       "un'etichetta (latest, earliest, pending, safe, finalized)");
}

std::string encode_wallet_signature(int type, std::string_view r, std::string_view s,
                                    std::string_view v) {
  // Pads r and s on the left with zeros to 64 digits. Longer digits are kept whole, not cut:
  // "0x1f" becomes 62 zeros then "1f".
  const auto padded = [](std::string_view quantity) {
    const std::string_view digits = quantity.starts_with("0x") ? quantity.substr(2) : quantity;
    return std::string(digits.size() < 64 ? 64 - digits.size() : 0, '0') + std::string(digits);
  };
  const std::string_view v_digits = v.starts_with("0x") ? v.substr(2) : v;
  return "eth" + std::to_string(type) + ":" + padded(r) + padded(s) + ":" + std::string(v_digits);
}

// Reads fixed offsets: the type at 3, colons at 4 and 133, r and s in 5 to 132, and v after that.
// The size check guarantees those offsets exist and that v has at least one digit.
std::optional<WalletSignature> decode_wallet_signature(std::string_view text) {
  // "eth" + type digit + ':' + 128 hex digits + ':' + v digits
  if (text.size() < 3 + 1 + 1 + 128 + 1 + 1 || !text.starts_with("eth") || text[4] != ':' ||
      text[5 + 128] != ':') {
    return std::nullopt;
  }
  const char type = text[3];
  // Only a single type digit from 0 to 2 is accepted.
  if (type < '0' || type > '2') return std::nullopt;
  const std::string_view rs = text.substr(5, 128);
  const std::string_view v = text.substr(5 + 128 + 1);
  if (!is_hex_text(rs) || !is_hex_text(v) || v.size() > 16) return std::nullopt;
  // Strips leading zeros and lower-cases the digits so each part comes back as a quantity. All
  // zeros give "0x0".
  const auto quantity = [](std::string_view digits) {
    const size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0x0")
                                           : "0x" + ascii_lower(digits.substr(first));
  };
  return WalletSignature{type - '0', quantity(rs.substr(0, 64)), quantity(rs.substr(64)),
                         quantity(v)};
}

}  // namespace ZezozuRiziv::json_rpc
