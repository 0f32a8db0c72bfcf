// What wallets read to price a transfer and to show what it cost: the fee
// history and a receipt's effective gas price.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "crypto/json_writer.h"
#include "server/json_rpc.h"
#include "server/rpc_server.h"

namespace ZezozuRiziv::json_rpc {
namespace {

// Blocks one history covers at most; a longer count is cut, as Ethereum
// nodes do.
constexpr uint64_t kMaxHistoryBlocks = 1024;
constexpr size_t kMaxPercentiles = 100;

Answer bad_count() {
  return Answer::error(kInvalidParams,
                       "Numero di blocchi non valido: serve un intero positivo (al massimo 1024 "
                       "vengono descritti)");
}

Answer bad_percentiles() {
  return Answer::error(kInvalidParams,
                       "Percentili non validi: serve una lista crescente di al massimo 100 numeri "
                       "da 0 a 100");
}

// blockCount: a quantity ("0x4") or a whole JSON number.
std::optional<uint64_t> block_count(const std::optional<JsonValue>& count) {
  if (!count) return std::nullopt;
  if (const std::optional<std::string> text = count->string()) return parse_quantity(*text);
  if (count->kind() != JsonKind::kNumber) return std::nullopt;
  const std::string_view digits = count->raw();
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// How many percentiles each reward row holds (0: no rows), or nullopt when
// the list is not one a history can take.
std::optional<size_t> percentile_count(const std::optional<JsonValue>& list) {
  if (!list || list->is_null()) return 0;
  if (!list->is_array() || list->size() > kMaxPercentiles) return std::nullopt;
  double previous = 0;
  for (size_t i = 0; i < list->size(); ++i) {
    const std::optional<JsonValue> entry = list->at(i);
    if (!entry || entry->kind() != JsonKind::kNumber) return std::nullopt;
    const std::string_view text = entry->raw();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < previous || value > 100) {
      return std::nullopt;
    }
    previous = value;
  }
  return list->size();
}

std::string ratio_text(double ratio) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, ratio);
  return error == std::errc() ? std::string(buffer, end) : "0";
}

}  // namespace

std::string effective_gas_price(uint64_t fee) {
  return to_hex_quantity(static_cast<unsigned __int128>(fee) * (kWeiPerAtomic / kGasPerTransaction));
}

Answer fee_history(RPCServer& server, const JsonValue& request) {
  const std::optional<JsonValue> params = request.find("params");
  const auto param = [&params](size_t index) { return params ? params->at(index) : std::nullopt; };
  const std::optional<uint64_t> asked = block_count(param(0));
  if (!asked || *asked == 0) return bad_count();
  const std::optional<BlockTag> tag = block_tag_of(param(1));
  if (!tag) return bad_block_tag();
  const std::optional<size_t> percentiles = percentile_count(param(2));
  if (!percentiles) return bad_percentiles();

  uint64_t oldest = 0;
  uint64_t count = 0;
  std::string ratios;
  {
    platform::ReadLock lock(server.chain_lock);
    const std::vector<Block>& chain = server.storage.get_blocks_cached();
    Answer error;
    const std::optional<uint64_t> newest = tag_height(*tag, chain, error);
    if (!newest) return error;
    count = std::min({*asked, kMaxHistoryBlocks, *newest + 1});
    oldest = *newest - count + 1;
    ratios.reserve(count * 24);
    for (uint64_t height = oldest; height <= *newest; ++height) {
      if (!ratios.empty()) ratios += ',';
      const size_t transactions = height < chain.size() ? chain[height].transactions.size() : 0;
      const double used = static_cast<double>(transactions * kGasPerTransaction);
      ratios += ratio_text(used / static_cast<double>(kBlockGasLimit));
    }
  }
  // The constant rows are written with the chain lock released.
  std::string out;
  out.reserve(64 + (count + 1) * 16 + ratios.size() + count * (*percentiles * 14));
  out += "{\"oldestBlock\":\"";
  out += to_hex_quantity(oldest);
  out += '"';
  if (*percentiles > 0) {
    out += ",\"reward\":[";
    for (uint64_t i = 0; i < count; ++i) {
      out += i == 0 ? "[" : ",[";
      for (size_t p = 0; p < *percentiles; ++p) {
        if (p > 0) out += ',';
        out += kFeeQuote;
      }
      out += ']';
    }
    out += ']';
  }
  // One base fee more than blocks: the next block's.
  out += ",\"baseFeePerGas\":[";
  for (uint64_t i = 0; i <= count; ++i) {
    if (i > 0) out += ',';
    out += kFeeQuote;
  }
  out += "],\"gasUsedRatio\":[";
  out += ratios;
  out += "]}";
  return Answer::ok(out);
}

}  // namespace ZezozuRiziv::json_rpc
