/*
 * Parses JSON text into a flat, depth-first vector of nodes. Each node records its kind, its byte
 * span in the text, the index just past its subtree, its child count, and whether a string holds a
 * backslash. JsonDocument::parse checks the size, reserves the vector and runs JsonParser, a
 * recursive-descent pass that checks strings, escapes, numbers and nesting while it appends nodes;
 * on any error the whole document is dropped. JsonValue handles then read nodes on demand, moving
 * among siblings through each node's `next` index and decoding strings only when asked, so the
 * text must outlive every handle.
 */
#include "server/json_reader.h"

#include "crypto/text.h"

namespace ZezozuRiziv {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A single JSON-RPC request holds about this many values: one allocation.
constexpr size_t kTypicalRequestValues = 16;

// UTF-16 surrogate halves, which \u escapes must pair.
constexpr uint32_t kHighSurrogateFirst = 0xD800;
constexpr uint32_t kLowSurrogateFirst = 0xDC00;
constexpr uint32_t kLowSurrogateLast = 0xDFFF;

// The four hex digits of a \u escape at `at`; nullopt when they are not.
std::optional<uint32_t> read_hex4(std::string_view text, size_t at) {
  // Callers pass `at` no greater than the size, so this subtraction cannot wrap; fewer than four
  // characters left means the escape is cut short.
  if (text.size() - at < 4) return std::nullopt;
  uint32_t unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const int digit = RozeveCrypto::hex_digit_value(text[i]);
    if (digit < 0) return std::nullopt;
    // Worked example: "00e9" builds 0, 0, 14, 233, which is 0xE9.
    unit = unit * 16 + static_cast<uint32_t>(digit);
  }
  return unit;
}

void append_utf8(std::string& out, uint32_t code_point) {
  // Worked example: 0xE9 needs two bytes, 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The code point of the \u escape at `at` (just after the backslash and the
// 'u'), a surrogate pair taken whole; `length` is how many characters from
// `at` it used. nullopt for bad digits or an unpaired surrogate.
std::optional<uint32_t> read_unicode_escape(std::string_view text, size_t at, size_t& length) {
  const auto unit = read_hex4(text, at);
  if (!unit) return std::nullopt;
  length = 4;
  // Any unit outside D800–DFFF is a whole code point on its own.
  if (*unit < kHighSurrogateFirst || *unit > kLowSurrogateLast) return unit;
  if (*unit >= kLowSurrogateFirst) return std::nullopt;  // a low half first
  // read_hex4 succeeded, so at + 4 is within the text, and substr clamps a short tail so it simply
  // fails to match.
  if (text.substr(at + 4, 2) != "\\u") return std::nullopt;
  const auto low = read_hex4(text, at + 6);
  if (!low || *low < kLowSurrogateFirst || *low > kLowSurrogateLast) return std::nullopt;
  length = 10;
  return 0x10000 + ((*unit - kHighSurrogateFirst) << 10) + (*low - kLowSurrogateFirst);
}

}  // namespace

// Builds a document's nodes in one pass over the text.
class JsonParser {
 public:
  using Node = JsonDocument::Node;

  JsonParser(std::string_view text, std::vector<Node>& nodes) : text_(text), nodes_(nodes) {}

  JsonError run() {
    skip_blanks();
    // error_ starts as kSyntax and is overwritten by fail() with the specific reason.
    if (!value(0)) return error_;
    skip_blanks();
    // Anything other than blanks after the root value makes the whole text a syntax error.
    return pos_ == text_.size() ? JsonError::kNone : JsonError::kSyntax;
  }

 private:
  bool fail(JsonError why) {
    error_ = why;
    return false;
  }

  void skip_blanks() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }

  // An index is returned rather than a reference because later push_backs may reallocate nodes_.
  uint32_t open(JsonKind kind) {
    Node node;
    node.kind = kind;
    node.begin = static_cast<uint32_t>(pos_);
    nodes_.push_back(node);
    return static_cast<uint32_t>(nodes_.size() - 1);
  }
  void close(uint32_t index) {
    nodes_[index].end = static_cast<uint32_t>(pos_);
    // Called after the whole subtree is pushed, so `next` is the index of the following sibling or
    // of whatever comes after the parent.
    nodes_[index].next = static_cast<uint32_t>(nodes_.size());
  }

  // `depth`: the containers around this value.
  bool value(int depth) {
    if (at_end()) return fail(JsonError::kSyntax);
    switch (text_[pos_]) {
      case '{':
      case '[':
        // The root is read at depth 0 and each container passes depth + 1 to its children, so at
        // most kMaxJsonDepth containers can nest.
        if (depth >= kMaxJsonDepth) return fail(JsonError::kTooDeep);
        return container(depth + 1, text_[pos_] == '{' ? JsonKind::kObject : JsonKind::kArray);
      case '"':
        return string();
      case 't':
        return literal("true", JsonKind::kBool);
      case 'f':
        return literal("false", JsonKind::kBool);
      case 'n':
        return literal("null", JsonKind::kNull);
      default:
        // Any other first character goes to number(), which rejects it when no digit follows.
        return number();
    }
  }

  // An object or an array: members or elements between their brackets.
  bool container(int depth, JsonKind kind) {
    const bool object = kind == JsonKind::kObject;
    const char closing = object ? '}' : ']';
    const uint32_t self = open(kind);
    ++pos_;
    skip_blanks();
    if (!at_end() && text_[pos_] == closing) {
      ++pos_;
      close(self);
      return true;
    }
    while (true) {
      // For an object the key's string node is pushed before the value's subtree, and count grows
      // once per member, not once per node.
      if (object && !member_key()) return false;
      if (!value(depth)) return false;
      ++nodes_[self].count;
      skip_blanks();
      if (at_end()) return fail(JsonError::kSyntax);
      // After a comma the loop reads another key or value, so a trailing comma as in "[1,]" fails
      // there.
      if (text_[pos_] == closing) break;
      if (text_[pos_] != ',') return fail(JsonError::kSyntax);
      ++pos_;
      skip_blanks();
    }
    ++pos_;
    close(self);
    return true;
  }

  // A member's key and its ':', up to the value.
  bool member_key() {
    if (at_end() || text_[pos_] != '"') return fail(JsonError::kSyntax);
    if (!string()) return false;
    skip_blanks();
    if (at_end() || text_[pos_] != ':') return fail(JsonError::kSyntax);
    ++pos_;
    skip_blanks();
    return true;
  }

  bool string() {
    const uint32_t self = open(JsonKind::kString);
    ++pos_;
    while (true) {
      if (at_end()) return fail(JsonError::kSyntax);
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') break;
      // Raw control characters must be escaped inside a string.
      if (c < 0x20) return fail(JsonError::kSyntax);
      if (c == '\\') {
        // The flag lets JsonValue::string and find use the raw span directly when no backslash
        // occurs.
        nodes_[self].escaped = true;
        // A backslash as the last character of the text leaves nothing to escape.
        if (++pos_ == text_.size()) return fail(JsonError::kSyntax);
        const char e = text_[pos_];
        if (e == 'u') {
          size_t length = 0;
          if (!read_unicode_escape(text_, pos_ + 1, length)) return fail(JsonError::kSyntax);
          // Skips the 'u' plus the 4 hex digits, or 10 characters for a surrogate pair.
          pos_ += 1 + length;
        } else if (std::string_view("\"\\/bfnrt").find(e) != std::string_view::npos) {
          ++pos_;
        } else {
          return fail(JsonError::kSyntax);
        }
      } else if (c >= 0x80) {
        // A length of 0 marks a byte sequence the helper does not accept.
        const size_t length = RozeveCrypto::utf8_sequence(text_, pos_);
        if (length == 0) return fail(JsonError::kSyntax);
        pos_ += length;
      } else {
        ++pos_;
      }
    }
    ++pos_;
    close(self);
    return true;
  }

  bool literal(std::string_view word, JsonKind kind) {
    // substr clamps at the end of the text, so a cut-off word such as "nul" fails the comparison.
    if (text_.substr(pos_, word.size()) != word) return fail(JsonError::kSyntax);
    const uint32_t self = open(kind);
    pos_ += word.size();
    close(self);
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  bool number() {
    const uint32_t self = open(JsonKind::kNumber);
    const auto digits = [&] {
      const size_t from = pos_;
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
      return pos_ > from;
    };
    if (!at_end() && text_[pos_] == '-') ++pos_;
    // A leading zero takes a single digit, so in "01" the '1' is left over and the caller rejects
    // it.
    if (!at_end() && text_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return fail(JsonError::kSyntax);
    }
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      if (!digits()) return fail(JsonError::kSyntax);
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (!digits()) return fail(JsonError::kSyntax);
    }
    close(self);
    return true;
  }

  std::string_view text_;
  std::vector<Node>& nodes_;
  size_t pos_ = 0;
  JsonError error_ = JsonError::kSyntax;
};

std::optional<JsonDocument> JsonDocument::parse(std::string_view text, JsonError* error) {
  JsonError why = JsonError::kNone;
  std::optional<JsonDocument> document;
  if (text.size() > kMaxJsonBytes) {
    why = JsonError::kTooLarge;
  } else {
    // The document exists before parsing so that the parser fills its nodes_ in place.
    document.emplace(JsonDocument(text));
    document->nodes_.reserve(kTypicalRequestValues);
    why = JsonParser(text, document->nodes_).run();
    // On failure the partly built nodes go away with the document.
    if (why != JsonError::kNone) document.reset();
  }
  // On success the caller's error is set to kNone.
  if (error != nullptr) *error = why;
  return document;
}

JsonKind JsonValue::kind() const { return document_->nodes_[node_].kind; }

std::string_view JsonValue::raw() const {
  const JsonDocument::Node& node = document_->nodes_[node_];
  // A string's span includes its quotes, and a container's span includes its brackets.
  return document_->text_.substr(node.begin, node.end - node.begin);
}

uint32_t JsonValue::next() const { return document_->nodes_[node_].next; }

std::optional<std::string> JsonValue::string() const {
  if (!is_string()) return std::nullopt;
  // Strips the two quotes, which every string span has.
  const std::string_view inner = raw().substr(1, raw().size() - 2);
  if (!document_->nodes_[node_].escaped) return std::string(inner);
  // The parser has checked every escape: here they are only resolved.
  std::string out;
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      out += inner[i];
      continue;
    }
    // The parser guarantees that a character follows every backslash.
    const char e = inner[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        size_t length = 0;
        // `i` ends on the last hex digit, and the loop's ++i then moves past it.
        append_utf8(out, read_unicode_escape(inner, i + 1, length).value_or(0xFFFD));
        i += length;
        break;
      }
      default: out += e; break;  // " \ /
    }
  }
  return out;
}

size_t JsonValue::size() const {
  const JsonKind k = kind();
  return k == JsonKind::kArray || k == JsonKind::kObject ? document_->nodes_[node_].count : 0;
}

std::optional<JsonValue> JsonValue::at(size_t index) const {
  if (!is_array() || index >= size()) return std::nullopt;
  // A container's first child always follows it directly.
  uint32_t child = node_ + 1;
  // Each hop skips a sibling's whole subtree through its `next` index.
  for (size_t i = 0; i < index; ++i) child = document_->nodes_[child].next;
  return JsonValue(document_, child);
}

std::vector<JsonValue> JsonValue::elements() const {
  std::vector<JsonValue> out;
  if (!is_array()) return out;
  out.reserve(size());
  // The container's own `next` marks where its subtree ends.
  for (uint32_t child = node_ + 1; child < next(); child = document_->nodes_[child].next) {
    out.push_back(JsonValue(document_, child));
  }
  return out;
}

std::optional<JsonValue> JsonValue::find(std::string_view key) const {
  if (!is_object()) return std::nullopt;
  std::optional<JsonValue> found;
  // Each member is a key node followed by its value's subtree, so the next key is found at
  // value.next().
  for (uint32_t member = node_ + 1; member < next();) {
    const JsonValue name(document_, member);
    const JsonValue value(document_, member + 1);
    const bool plain = !document_->nodes_[member].escaped;
    const std::string_view raw_name = name.raw();
    if (plain ? raw_name.substr(1, raw_name.size() - 2) == key : name.string() == key) {
      // Scanning goes on after a match so that the last repeat of a key wins.
      found = value;
    }
    member = value.next();
  }
  return found;
}

std::optional<std::string> string_member(const JsonValue& object, std::string_view key) {
  const std::optional<JsonValue> value = object.find(key);
  if (!value) return std::nullopt;
  // string() gives nullopt when the member's value is not a string.
  return value->string();
}

}  // namespace ZezozuRiziv
