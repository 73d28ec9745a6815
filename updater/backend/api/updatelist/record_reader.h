// Record reading on the strict JSON reader: the members of one object, each
// name at most once, lists, and the check for required members at the
// closing brace.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "updater/backend/api/updatelist/json_reader.h"

namespace updater::api::updatelist {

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

template <typename T>
void require(JsonReader& r, const std::optional<T>& value, std::string_view name) {
  if (!value) r.fail("missing field `" + std::string(name) + "`");
}

}  // namespace updater::api::updatelist
