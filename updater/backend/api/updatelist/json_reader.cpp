/*
 * A strict JSON pull reader over a string_view. It keeps a cursor pos_, a 1-based line_, a column_
 * counting bytes read on the current line, and lastSignificant_, the last byte taken by next().
 * Every consuming step goes through next(), so position and lastSignificant_ stay in step.
 * skipWhitespace moves line and column but leaves lastSignificant_ alone, which lets nextMember
 * and nextElement tell the first entry after an opening bracket from later ones that need a comma.
 * Each fault is thrown as JsonError carrying the line and column of the last byte read.
 */
#include "updater/backend/api/updatelist/json_reader.h"

#include <charconv>

#include "updater/backend/encoding/utf8.h"

namespace updater::api::updatelist {
namespace {

// Deeper nesting than this in skipped members is refused, so outside input
// cannot exhaust the stack.
constexpr int kMaxDepth = 128;

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

// Only a view is kept, so the caller's buffer must outlive the reader.
JsonReader::JsonReader(std::string_view input, bool bytes) : input_(input), bytes_(bytes) {}

// Always throws, which is why callers can place fail where a function would otherwise need a
// return.
void JsonReader::fail(const std::string& message) const { throw JsonError{message, line_, column_}; }

char JsonReader::next() {
  // lastSignificant_ is still 0 before the first byte is read, so empty input reports "EOF while
  // parsing a value".
  if (pos_ >= input_.size()) fail(lastSignificant_ == 0 ? "EOF while parsing a value" : "EOF while parsing");
  const char ch = input_[pos_++];
  // A newline resets column_ to 0, so the first byte of each line is column 1.
  if (ch == '\n') {
    ++line_;
    column_ = 0;
  } else {
    ++column_;
  }
  lastSignificant_ = ch;
  return ch;
}

// Only space, tab, newline and carriage return are skipped. Line and column move as in next(), but
// lastSignificant_ is left alone, so white space never counts as the previous token.
void JsonReader::skipWhitespace() {
  while (pos_ < input_.size()) {
    const char ch = input_[pos_];
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') return;
    ++pos_;
    if (ch == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
  }
}

// Returns '\0' both at the end and on a literal NUL byte; callers that must tell these apart also
// check pos_.
char JsonReader::peek() {
  skipWhitespace();
  return pos_ < input_.size() ? input_[pos_] : '\0';
}

bool JsonReader::takeNull() {
  if (peek() != 'n') return false;
  expectLiteral("null");
  return true;
}

// Compares byte by byte: "nul" at the end fails with EOF, while "nux" fails with "expected ident"
// at the x, column 3.
void JsonReader::expectLiteral(std::string_view literal) {
  for (char expected : literal) {
    if (pos_ >= input_.size()) fail("EOF while parsing a value");
    if (next() != expected) fail("expected ident");
  }
}

// Consumes just enough of the unexpected value to describe it: the bracket, the whole string
// (quoted in the message), the literal, or the number's text. For example, expected "a string"
// with input 12 gives "invalid type: integer `12`, expected a string". Each branch ends in fail,
// so no case falls through.
void JsonReader::failType(std::string_view expected) {
  const std::string tail = ", expected " + std::string(expected);
  switch (peek()) {
    case '{':
      next();
      fail("invalid type: map" + tail);
    case '[':
      next();
      fail("invalid type: sequence" + tail);
    case '"': {
      next();
      const std::string text = parseString();
      fail("invalid type: string \"" + text + "\"" + tail);
    }
    case 't':
      expectLiteral("true");
      fail("invalid type: boolean `true`" + tail);
    case 'f':
      expectLiteral("false");
      fail("invalid type: boolean `false`" + tail);
    case 'n':
      expectLiteral("null");
      fail("invalid type: null" + tail);
    default: {
      bool integer = false;
      const std::string_view number = scanNumber(&integer);
      fail(std::string(integer ? "invalid type: integer `" : "invalid type: floating point `") + std::string(number) +
           "`" + tail);
    }
  }
}

void JsonReader::beginObject(std::string_view expected) {
  if (peek() != '{') failType(expected);
  next();
}

bool JsonReader::nextMember(std::string& name) {
  // first is true only right after the opening brace. After a member's value the last byte read
  // ends that value ('}', ']', '"', a digit or a letter), so a comma is then required.
  const bool first = lastSignificant_ == '{';
  const char ch = peek();
  if (ch == '}') {
    next();
    return false;
  }
  // "{"a":1,}" fails with "trailing comma" at the brace; "{"a":1 "b"" fails with "expected `,` or
  // `}`" at the quote.
  if (!first) {
    if (ch == '\0') fail("EOF while parsing an object");
    if (ch != ',') {
      next();
      fail("expected `,` or `}`");
    }
    next();
    if (peek() == '}') {
      next();
      fail("trailing comma");
    }
  }
  if (peek() == '\0') fail("EOF while parsing an object");
  if (next() != '"') fail("key must be a string");
  name = parseString();
  // The pos_ check separates a real end of input from a NUL byte peeked as 0.
  if (peek() != ':') {
    if (pos_ >= input_.size()) fail("EOF while parsing an object");
    next();
    fail("expected `:`");
  }
  // Returns with the cursor before the member's value; the caller must consume that value before
  // asking for the next member.
  next();
  return true;
}

void JsonReader::beginArray(std::string_view expected) {
  if (peek() != '[') failType(expected);
  next();
}

bool JsonReader::nextElement() {
  // Same first-entry rule as nextMember, with '[' and ']'; it returns true with the cursor on the
  // element, which the caller reads.
  const bool first = lastSignificant_ == '[';
  const char ch = peek();
  if (ch == ']') {
    next();
    return false;
  }
  if (!first) {
    if (ch == '\0') fail("EOF while parsing a list");
    if (ch != ',') {
      next();
      fail("expected `,` or `]`");
    }
    next();
    if (peek() == ']') {
      next();
      fail("trailing comma");
    }
  }
  if (peek() == '\0') fail("EOF while parsing a list");
  return true;
}

std::string JsonReader::readString(std::string_view expected) {
  if (peek() != '"') failType(expected);
  next();
  return parseString();
}

// Four hex digits of either case, most significant first: "00E9" gives 0xe9. Running out of input
// here is "EOF while parsing a string".
std::uint32_t JsonReader::readHex4() {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= input_.size()) fail("EOF while parsing a string");
    const char ch = next();
    std::uint32_t digit = 0;
    if (ch >= '0' && ch <= '9') {
      digit = static_cast<std::uint32_t>(ch - '0');
    } else if (ch >= 'a' && ch <= 'f') {
      digit = static_cast<std::uint32_t>(ch - 'a' + 10);
    } else if (ch >= 'A' && ch <= 'F') {
      digit = static_cast<std::uint32_t>(ch - 'A' + 10);
    } else {
      fail("invalid escape");
    }
    value = value * 16 + digit;
  }
  return value;
}

// UTF-8 by range: one byte below 0x80, two below 0x800, three below 0x10000, else four. For
// example, 0xe9 becomes 0xc3 0xa9.
void JsonReader::appendCodePoint(std::string& out, std::uint32_t cp) const {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// After the opening quote; consumes the closing one.
std::string JsonReader::parseString() {
  // Unescaped runs are appended as whole slices: rawStart marks where the current run began, and
  // flushRaw appends it when an escape or the closing quote is reached. Only byte input is UTF-8
  // checked, run by run; since escapes are ASCII, a run boundary never splits a multibyte
  // sequence.
  std::string out;
  std::size_t rawStart = pos_;
  const auto flushRaw = [&](std::size_t end) {
    const std::string_view raw = input_.substr(rawStart, end - rawStart);
    if (bytes_ && !encoding::is_valid_utf8(raw)) fail("invalid unicode code point");
    out.append(raw);
  };
  while (true) {
    if (pos_ >= input_.size()) fail("EOF while parsing a string");
    const char ch = input_[pos_];
    if (ch == '"') {
      flushRaw(pos_);
      next();
      return out;
    }
    if (static_cast<unsigned char>(ch) < 0x20) {
      next();
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (ch != '\\') {
      next();
      continue;
    }
    flushRaw(pos_);
    next();
    if (pos_ >= input_.size()) fail("EOF while parsing a string");
    switch (next()) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = readHex4();
        if (cp >= 0xdc00 && cp <= 0xdfff) fail("lone leading surrogate in hex escape");
        if (cp >= 0xd800 && cp <= 0xdbff) {
          if (pos_ + 1 >= input_.size() || input_[pos_] != '\\' || input_[pos_ + 1] != 'u') {
            fail("lone leading surrogate in hex escape");
          }
          next();
          next();
          const std::uint32_t low = readHex4();
          if (low < 0xdc00 || low > 0xdfff) fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
        }
        appendCodePoint(out, cp);
        break;
      }
      default:
        fail("invalid escape");
    }
    // The next raw run starts just after the escape.
    rawStart = pos_;
  }
}

// Follows the JSON number grammar: an optional minus, then a single 0 or a run of digits, an
// optional fraction with at least one digit, and an optional exponent with an optional sign and at
// least one digit. "012" scans only "0" and leaves "12" for the caller; "1." and "1e" fail with
// "invalid number". The returned view points into input_.
std::string_view JsonReader::scanNumber(bool* integer) {
  const std::size_t start = pos_;
  *integer = true;
  if (pos_ < input_.size() && input_[pos_] == '-') next();
  if (pos_ >= input_.size()) fail("EOF while parsing a value");
  if (input_[pos_] == '0') {
    next();
  } else if (isDigit(input_[pos_])) {
    while (pos_ < input_.size() && isDigit(input_[pos_])) next();
  } else {
    next();
    fail("expected value");
  }
  if (pos_ < input_.size() && input_[pos_] == '.') {
    *integer = false;
    next();
    if (pos_ >= input_.size() || !isDigit(input_[pos_])) fail("invalid number");
    while (pos_ < input_.size() && isDigit(input_[pos_])) next();
  }
  if (pos_ < input_.size() && (input_[pos_] == 'e' || input_[pos_] == 'E')) {
    *integer = false;
    next();
    if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) next();
    if (pos_ >= input_.size() || !isDigit(input_[pos_])) fail("invalid number");
    while (pos_ < input_.size() && isDigit(input_[pos_])) next();
  }
  return input_.substr(start, pos_ - start);
}

// "1.0" is refused as floating point even though its value is whole. from_chars rejects anything
// past the uint64 range. A leading minus, even "-0", or a value above max is refused as an invalid
// value: with max 255, "300" gives "invalid value: integer `300`, expected ...".
std::uint64_t JsonReader::readUnsigned(std::uint64_t max, std::string_view expected) {
  const char ch = peek();
  if (ch != '-' && !isDigit(ch)) failType(expected);
  bool integer = false;
  const std::string_view number = scanNumber(&integer);
  if (!integer) fail("invalid type: floating point `" + std::string(number) + "`, expected " + std::string(expected));
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.front() == '-' || error != std::errc() || end != number.data() + number.size() || value > max) {
    fail("invalid value: integer `" + std::string(number) + "`, expected " + std::string(expected));
  }
  return value;
}

void JsonReader::skipValue() { skipValue(0); }

// depth counts enclosing containers, and a value nested more than kMaxDepth levels fails instead
// of recursing further. Numbers are only scanned, never converted, so any length is accepted here.
void JsonReader::skipValue(int depth) {
  if (depth > kMaxDepth) fail("recursion limit exceeded");
  switch (peek()) {
    case '{': {
      next();
      std::string name;
      while (nextMember(name)) skipValue(depth + 1);
      return;
    }
    case '[':
      next();
      while (nextElement()) skipValue(depth + 1);
      return;
    case '"':
      next();
      parseString();
      return;
    case 't':
      expectLiteral("true");
      return;
    case 'f':
      expectLiteral("false");
      return;
    case 'n':
      expectLiteral("null");
      return;
    // Real end of input reports EOF; a NUL byte, which peeks as 0 too, is consumed and reported as
    // "expected value".
    case '\0':
      if (pos_ >= input_.size()) fail("EOF while parsing a value");
      next();
      fail("expected value");
    default: {
      bool integer = false;
      scanNumber(&integer);
    }
  }
}

void JsonReader::finish() {
  // The pos_ check catches a NUL byte that peek reports as 0, so it too counts as trailing
  // characters.
  if (peek() != '\0' || pos_ < input_.size()) {
    next();
    fail("trailing characters");
  }
}

}  // namespace updater::api::updatelist
