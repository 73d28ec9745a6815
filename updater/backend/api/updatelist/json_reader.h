// A strict pull reader of one JSON document for the record readers of the
// update list: the readers ask for exactly the JSON type they take, and every
// refusal names what was found and what was expected, at the reader's
// position. Reading stops at the first fault (thrown as JsonError and turned
// into a value by the record readers' entry points).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/backend/api/updatelist/json_error.h"

namespace updater::api::updatelist {

class JsonReader {
 public:
  // bytes: the input came as bytes, so strings must hold valid UTF-8
  // ("invalid unicode code point"); text input is valid UTF-8 already.
  JsonReader(std::string_view input, bool bytes);

  [[noreturn]] void fail(const std::string& message) const;
  // Refuses the value at the cursor: "invalid type: <what it is>, expected <expected>".
  [[noreturn]] void failType(std::string_view expected);

  // The next value's first character after white space (0 at the end).
  char peek();
  // Consumes "null" if it comes next.
  bool takeNull();

  // Objects: beginObject refuses anything but "{" as failType(expected);
  // nextMember reads the next member's name and colon, or the closing brace
  // (false).
  void beginObject(std::string_view expected);
  bool nextMember(std::string& name);

  void beginArray(std::string_view expected);
  bool nextElement();

  std::string readString(std::string_view expected);
  // An unsigned integer written without fraction or exponent, at most max.
  std::uint64_t readUnsigned(std::uint64_t max, std::string_view expected);
  void skipValue();

  // Only white space may follow the top-level value.
  void finish();

 private:
  void skipWhitespace();
  char next();
  void expectLiteral(std::string_view literal);
  std::string parseString();
  void appendCodePoint(std::string& out, std::uint32_t codePoint) const;
  std::uint32_t readHex4();
  // The text of the number at the cursor, consumed; integer: no fraction or exponent.
  std::string_view scanNumber(bool* integer);
  void skipValue(int depth);

  std::string_view input_;
  bool bytes_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 0;
  char lastSignificant_ = 0;  // the last byte read outside white space
};

}  // namespace updater::api::updatelist
