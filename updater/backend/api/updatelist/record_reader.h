// Record reading on the strict JSON reader: the members of one object, each
// name at most once, lists, and the check for required members at the
// closing brace.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "updater/backend/api/updatelist/json_error.h"
#include "updater/backend/api/updatelist/json_reader.h"

namespace updater::api::updatelist {

inline std::string readText(JsonReader& r) { return r.readString("a string"); }

// Reads the members of one record object; each name once only.
template <typename OnMember>
void readRecord(JsonReader& r, std::string_view structName, OnMember&& onMember) {
  r.beginObject(structName);
  std::set<std::string> seen;
  std::string name;
  while (r.nextMember(name)) {
    if (!seen.insert(name).second) r.fail("duplicate field `" + name + "`");
    onMember(name);
  }
}

// A JSON array, each element read by readElement.
template <typename ReadElement>
auto readList(JsonReader& r, ReadElement&& readElement) {
  std::vector<decltype(readElement())> list;
  r.beginArray("a sequence");
  while (r.nextElement()) list.push_back(readElement());
  return list;
}

inline std::vector<std::string> readTexts(JsonReader& r) {
  return readList(r, [&] { return readText(r); });
}

template <typename T>
void require(JsonReader& r, const std::optional<T>& value, std::string_view name) {
  if (!value) r.fail("missing field `" + std::string(name) + "`");
}

// One whole document read from text: read(JsonReader&) returns the value,
// only white space may follow it; a refusal is the reader's error.
template <typename T, typename Read>
tl::expected<T, JsonError> readDocument(std::string_view text, Read&& read) {
  JsonReader r(text, false);
  try {
    T value = read(r);
    r.finish();
    return value;
  } catch (const JsonError& error) {
    return tl::unexpected(error);
  }
}

}  // namespace updater::api::updatelist
