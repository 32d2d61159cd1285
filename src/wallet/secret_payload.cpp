/*
 * Turns a SecretPayload into compact JSON text and reads such text back. Writing builds one
 * SecretString through appendEscaped. Reading first checks the whole text as UTF-8, then runs
 * Reader, whose methods share one position that moves forward and report the first malformed byte
 * by returning false. Decoded text goes straight into the payload's fields, and object keys are
 * decoded into a SecretString too. A failed read may leave the payload half filled, so
 * parsePayloadText drops it.
 */
#include "wallet/secret_payload.h"

#include <cstdint>

namespace quarnel {
namespace {

using crypto::SecretString;

// Bytes from 0x20 up, apart from the quote and the backslash, are copied as they are, so
// multi-byte UTF-8 and 0x7F pass through unescaped.
void appendEscaped(SecretString& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and would wrongly pass the `<
    // 0x20` test below.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (u < 0x20) {
          out.append("\\u00");
          out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 15]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra;
    std::uint32_t cp;
    // 0xC0 and 0xC1 could only begin overlong forms, so the range starts at 0xC2. Stray
    // continuation bytes and leads above 0xF4 end in the refusal below.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte. For the two bytes E2 82, extra is 2 and
    // 0 + 2 >= 2, so the cut-off sequence is refused before anything past the end is read.
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which is below 0x800,
    // and F4 90 80 80 decodes to 0x110000, which is above the limit.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += extra + 1;
  }
  return true;
}

// Expects a code point already freed of surrogates and at most 0x10FFFF, which readString ensures.
// For example 0x20AC is written as E2 82 AC.
void appendUtf8(SecretString& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A recursive-descent JSON reader (RFC 8259) that keeps only the top-level text fields it is
// asked for. Nesting is bounded so that no input can exhaust the stack.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Only a top-level object is handed `out`; deeper objects are read with a null pointer, so a
  // nested "mnemonic" is ignored. A top-level value of another kind is accepted and leaves both
  // fields empty.
  bool readDocument(SecretPayload& out) {
    skipSpace();
    if (peek() == '{') {
      if (!readObject(0, &out)) return false;
    } else if (!readValue(0, nullptr)) {
      return false;
    }
    skipSpace();
    // Anything but white space after the value makes the document invalid.
    return pos_ == text_.size();
  }

 private:
  // Each nested object or array adds one level. A top-level array is level 1, so 64 arrays inside
  // one another pass and a 65th fails.
  static constexpr int kMaxDepth = 64;

  // Gives NUL at the end of the text. No caller accepts NUL as a valid start, so the end and a
  // real NUL byte both lead to a refusal.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool eat(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  void skipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  // With `into` null the value is still checked in full, but its text is discarded.
  bool readValue(int depth, SecretString* into) {
    if (depth > kMaxDepth) return false;
    skipSpace();
    switch (peek()) {
      case '{':
        return readObject(depth + 1, nullptr);
      case '[':
        return readArray(depth + 1);
      case '"':
        return readString(into);
      case 't':
        return readLiteral("true");
      case 'f':
        return readLiteral("false");
      case 'n':
        return readLiteral("null");
      default:
        return readNumber();
    }
  }

  bool readObject(int depth, SecretPayload* fields) {
    if (depth > kMaxDepth || !eat('{')) return false;
    skipSpace();
    if (eat('}')) return true;
    for (;;) {
      skipSpace();
      // Must be a fresh string for each member, because readString appends.
      SecretString key;
      if (peek() != '"' || !readString(&key)) return false;
      skipSpace();
      if (!eat(':')) return false;
      skipSpace();
      // Stays null for other keys and for values that are not text.
      SecretString* target = nullptr;
      if (fields && peek() == '"') {
        if (key.view() == "mnemonic") target = &fields->mnemonic;
        if (key.view() == "passphrase") target = &fields->passphrase;
        // A repeated field keeps its last value, as JSON.parse does.
        if (target) target->clear();
      } else if (fields) {
        // A later value that is not text also overrides earlier text:
        // {"mnemonic":"a","mnemonic":5} ends with an empty mnemonic.
        if (key.view() == "mnemonic") fields->mnemonic.clear();
        if (key.view() == "passphrase") fields->passphrase.clear();
      }
      if (!readValue(depth, target)) return false;
      skipSpace();
      if (eat('}')) return true;
      // After a comma the loop demands another key, so a trailing comma as in {"a":1,} is refused.
      if (!eat(',')) return false;
    }
  }

  bool readArray(int depth) {
    if (depth > kMaxDepth || !eat('[')) return false;
    skipSpace();
    if (eat(']')) return true;
    for (;;) {
      if (!readValue(depth, nullptr)) return false;
      skipSpace();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  bool readLiteral(std::string_view word) {
    // Near the end substr gives a shorter piece, which cannot equal `word`. Letters following the
    // word are left for the caller, which finds no separator there and fails.
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool readDigits() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool readNumber() {
    eat('-');
    // After a leading zero no more digits are taken, so "01" leaves the 1 unread and the caller
    // refuses it.
    if (eat('0')) {
      // no leading zeros
    } else if (!readDigits()) {
      return false;
    }
    if (eat('.') && !readDigits()) return false;
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!readDigits()) return false;
    }
    return true;
  }

  // The length is checked once for all four digits. On failure the position may already have
  // moved, which does no harm because the whole read is then given up.
  bool readHex4(std::uint32_t& value) {
    if (pos_ + 4 > text_.size()) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // Reads a string; appends its decoded text to `into` when given.
  bool readString(SecretString* into) {
    if (!eat('"')) return false;
    for (;;) {
      if (pos_ >= text_.size()) return false;
      char c = text_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // Multi-byte characters arrive here byte by byte and need no check, since the text was
        // validated before the Reader ran.
        if (into) into->push_back(c);
        continue;
      }
      if (pos_ >= text_.size()) return false;
      char e = text_[pos_++];
      char plain = 0;
      switch (e) {
        case '"':
          plain = '"';
          break;
        case '\\':
          plain = '\\';
          break;
        case '/':
          plain = '/';
          break;
        case 'b':
          plain = '\b';
          break;
        case 'f':
          plain = '\f';
          break;
        case 'n':
          plain = '\n';
          break;
        case 'r':
          plain = '\r';
          break;
        case 't':
          plain = '\t';
          break;
        case 'u': {
          std::uint32_t cp;
          if (!readHex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low;
            if (!eat('\\') || !eat('u') || !readHex4(low) || low < 0xDC00 || low > 0xDFFF)
              return false;  // UTF-8 cannot carry a lone high surrogate
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (into) appendUtf8(*into, cp);
          // Continues the outer loop, skipping the push below, which would add a NUL for `plain`.
          continue;
        }
        default:
          return false;
      }
      if (into) into->push_back(plain);
    }
  }

  // A view, not a copy: the caller's text must outlive the reader.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

SecretString payloadText(const SecretPayload& payload) {
  SecretString out;
  out.append("{\"mnemonic\":");
  appendEscaped(out, payload.mnemonic.view());
  out.append(",\"passphrase\":");
  appendEscaped(out, payload.passphrase.view());
  out.push_back('}');
  return out;
}

std::optional<SecretPayload> parsePayloadText(std::string_view text) {
  // Has to come first, because Reader copies bytes of 0x80 and above without examining them.
  if (!isValidUtf8(text)) return std::nullopt;
  SecretPayload payload;
  Reader reader(text);
  if (!reader.readDocument(payload)) return std::nullopt;
  return payload;
}

}  // namespace quarnel
