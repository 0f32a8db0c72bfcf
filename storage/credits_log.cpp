/*
 * Writes, reads and applies the lines of the credits log. format_credit_line lays the fields out
 * in a fixed order and seals them with a short SHA-256 check; parse_credit_line accepts only that
 * exact shape with a matching check. read_credits_log_from reads from a byte offset and passes
 * each line to take_line, which requires the next sequence number and records where the line ends.
 * An unreadable line that ends the file is set aside as a torn tail. apply_credit_rule then moves
 * balances and stakes by the record's kind, saving each touched account in the undo before
 * changing it.
 */
#include "storage/credits_log.h"

#include <array>
#include <cstdint>
#include <exception>
#include <fstream>
#include <string>

#include "chain/accounts.h"
#include "chain/record_text.h"
#include "crypto/sha256.h"
#include "platform/file_system.h"

namespace ZezozuRiziv {
namespace {

// Marks where the checked part of a line ends. parse_credit_line finds it with rfind, so the last
// occurrence in the line is the one used.
constexpr std::string_view kCheckKey = ",\"check\":\"";
// Hex digits of the SHA-256 kept as a line's checksum.
constexpr size_t kCheckDigits = 8;

struct KindName {
  CreditKind kind;
  std::string_view name;
};
// The only place kinds and their written names meet: kind_name reads it for writing and
// parse_credit_line for reading, so a kind missing here cannot round-trip.
constexpr std::array<KindName, 4> kKindNames{{{CreditKind::kFaucet, "faucet"},
                                              {CreditKind::kWelcome, "welcome"},
                                              {CreditKind::kUnstake, "unstake"},
                                              {CreditKind::kRefill, "refill"}}};

std::string_view kind_name(CreditKind kind) {
  for (const KindName& entry : kKindNames) {
    if (entry.kind == kind) return entry.name;
  }
  // A kind missing from the table would be written with an empty name, and parse_credit_line
  // refuses that name.
  return "";
}

std::string check_of(std::string_view checked) {
  // The first kCheckDigits characters of the hash string, that is, 8 hex digits.
  return RozeveCrypto::SHA256::hash_string(std::string(checked)).substr(0, kCheckDigits);
}

}  // namespace

std::string format_credit_line(const CreditRecord& record) {
  std::string line = "{\"seq\":";
  append_decimal(line, record.seq);
  append_bare_pair(line, ",\"after_block\":", record.after_block);
  append_quoted_pair(line, ",\"kind\":", kind_name(record.kind));
  append_quoted_pair(line, ",\"account\":", record.account);
  append_bare_pair(line, ",\"amount\":", record.amount);
  // The check covers the line exactly as built so far, from the opening brace through the amount
  // digits, and excludes the check key and the closing brace.
  const std::string check = check_of(line);
  line += kCheckKey;
  line += check;
  line += "\"}";
  return line;
}

std::optional<CreditRecord> parse_credit_line(std::string_view line) {
  const size_t check_at = line.rfind(kCheckKey);
  if (check_at == std::string_view::npos) return std::nullopt;
  const std::string_view checked = line.substr(0, check_at);
  // The tail after the key must be exactly the recomputed check followed by the quote and brace,
  // so trailing bytes or a changed field both fail here.
  if (line.substr(check_at + kCheckKey.size()) != check_of(checked) + "\"}") return std::nullopt;

  TextCursor reader(checked);
  CreditRecord record;
  std::optional<uint64_t> seq, after, amount;
  std::optional<std::string_view> kind, account;
  // Fields must come in the written order with nothing between them and nothing after the amount.
  // A reordered, extra or spaced field gives nullopt even when the check matches.
  if (!reader.literal("{\"seq\":") || !(seq = reader.number()) ||
      !reader.literal(",\"after_block\":") || !(after = reader.number()) ||
      !reader.literal(",\"kind\":\"") || !(kind = reader.until_quote()) ||
      !reader.literal(",\"account\":\"") || !(account = reader.until_quote()) ||
      !reader.literal(",\"amount\":") || !(amount = reader.number()) || !reader.at_end()) {
    return std::nullopt;
  }
  bool known = false;
  for (const KindName& entry : kKindNames) {
    if (entry.name == *kind) {
      record.kind = entry.kind;
      known = true;
    }
  }
  // The account must pass the same key test apply_credit_rule makes, so a parsed record never
  // carries a key the rule would refuse for its form.
  if (!known || !is_state_key_safe(*account)) return std::nullopt;
  record.seq = *seq;
  record.after_block = *after;
  record.account = std::string(*account);
  record.amount = *amount;
  return record;
}

namespace {

// One line of the log taken into `out` when it reads and stands where it
// should; otherwise what is wrong with it.
enum class LineVerdict { kTaken, kUnreadable, kOutOfSequence };

LineVerdict take_line(std::string_view line, uint64_t end_offset, uint64_t expected_seq,
                      CreditsLogContent& out) {
  std::optional<CreditRecord> record = parse_credit_line(line);
  if (!record) return LineVerdict::kUnreadable;
  if (record->seq != expected_seq) return LineVerdict::kOutOfSequence;
  // records and ends grow together, so ends[i] is always the end offset of records[i].
  out.records.push_back(std::move(*record));
  out.ends.push_back(end_offset);
  return LineVerdict::kTaken;
}

std::string line_damage(LineVerdict verdict, uint64_t line_number) {
  return "riga " + std::to_string(line_number) +
         (verdict == LineVerdict::kOutOfSequence ? " fuori sequenza" : " illeggibile");
}

}  // namespace

CreditsRead read_credits_log_from(const std::string& path, uint64_t offset, uint64_t first_seq,
                                  size_t max_lines, CreditsLogContent& out,
                                  std::string& damage) {
  // Cleared first: on kDamaged, out still holds the lines taken before the bad one.
  out = CreditsLogContent{};
  // A failure to open or read says nothing of the lines: the caller may
  // try again, where a bad line, or a directory in the file's place, stays.
  const auto unreadable = [&damage](CreditsRead outcome) {
    damage = "illeggibile";
    return outcome;
  };
  try {
    // A missing file means no credits and leaves damage untouched. Something other than a plain
    // file is lasting damage, and an unknown kind counts as a failure that may pass.
    switch (platform::path_kind(path)) {
      case platform::PathKind::kMissing:
        return CreditsRead::kMissing;
      case platform::PathKind::kOther:
        return unreadable(CreditsRead::kDamaged);
      case platform::PathKind::kUnknown:
        return unreadable(CreditsRead::kFailed);
      case platform::PathKind::kRegular:
        break;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(offset))) {
      return unreadable(CreditsRead::kFailed);
    }
    uint64_t end = offset;
    std::string line;
    while (out.records.size() < max_lines && std::getline(in, line)) {
      // No line feed: the write of the last line never finished.
      if (in.eof()) {
        out.torn_tail = true;
        break;
      }
      // Advances past the line and its line feed. For example, reading from offset 0, a first line
      // of 90 bytes gives end 91.
      end += line.size() + 1;
      // Each taken line raised records.size(), so this is the seq the current line must carry.
      const uint64_t line_number = first_seq + out.records.size();
      const LineVerdict verdict = take_line(line, end, line_number, out);
      // Only an unreadable line with nothing after it is treated as torn. An out-of-sequence last
      // line, or an unreadable line followed by others, damages the log.
      if (verdict == LineVerdict::kUnreadable && in.peek() == std::char_traits<char>::eof()) {
        out.torn_tail = true;
        break;
      }
      if (verdict != LineVerdict::kTaken) {
        damage = line_damage(verdict, line_number);
        return CreditsRead::kDamaged;
      }
    }
    // bad() reports an I/O error met while reading. Reaching end of file sets only eof and fail,
    // so it does not count here.
    if (in.bad()) return unreadable(CreditsRead::kFailed);
  } catch (const std::exception&) {
    return unreadable(CreditsRead::kFailed);
  }
  return CreditsRead::kRead;
}

CreditsRead read_credits_log(const std::string& path, CreditsLogContent& out,
                             std::string& damage) {
  // Starts at offset 0, expects seq 1 first, and takes every line.
  return read_credits_log_from(path, 0, 1, SIZE_MAX, out, damage);
}

LedgerResult apply_credit_rule(const CreditRecord& record, State& state, StateUndo& undo) {
  const std::string& account = record.account;
  if (!is_state_key_safe(account)) return LedgerResult::failure(kUnsafeKeyMessage);
  switch (record.kind) {
    case CreditKind::kFaucet:
    case CreditKind::kWelcome:
      // Written as a subtraction from UINT64_MAX so the test itself cannot wrap. For example, with
      // a balance of UINT64_MAX - 5, an amount of 6 is refused and 5 is accepted.
      if (state.get_balance(account) > UINT64_MAX - record.amount) {
        return LedgerResult::failure(kOverflowMessage);
      }
      undo.remember(account);
      state.balances[account] += record.amount;
      return LedgerResult::success();
    case CreditKind::kUnstake:
      // A zero unstake is refused, as is one larger than the account's stake.
      if (record.amount == 0 || state.get_stake(account) < record.amount) {
        return LedgerResult::failure(kUnstakeFundsMessage);
      }
      if (state.get_balance(account) > UINT64_MAX - record.amount) {
        return LedgerResult::failure(kOverflowMessage);
      }
      undo.remember(account);
      state.staked[account] -= record.amount;
      state.balances[account] += record.amount;
      return LedgerResult::success();
    case CreditKind::kRefill:
      // The pool cannot refill itself, and the paying account must hold the whole amount.
      if (account == kRewardPoolAddress || state.get_balance(account) < record.amount) {
        return LedgerResult::failure(kRefillFundsMessage);
      }
      if (state.get_balance(kRewardPoolAddress) > UINT64_MAX - record.amount) {
        return LedgerResult::failure(kOverflowMessage);
      }
      // Both accounts are saved before either balance moves, so restore can undo the pair.
      undo.remember(account);
      undo.remember(kRewardPoolAddress);
      state.balances[account] -= record.amount;
      state.balances[kRewardPoolAddress] += record.amount;
      return LedgerResult::success();
  }
  // Reached only for a value outside the four enumerators.
  return LedgerResult::failure(kUnsafeKeyMessage);
}

}  // namespace ZezozuRiziv
