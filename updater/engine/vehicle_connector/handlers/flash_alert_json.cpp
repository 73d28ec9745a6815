/*
 * Parses a flash-alert message into FlashAlertModules with strict rules. StrictSax rebuilds the
 * JSON document event by event and refuses any member name repeated within one object.
 * parseFlashAlert accepts the root either as an object with a flashAlert member or as a
 * one-element array. readModules then accepts either an object with containerName and processName
 * or a two-element array of strings. Every failure comes back as one message, and the first error
 * found wins.
 */
#include "updater/engine/vehicle_connector/handlers/flash_alert_json.h"

#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace updater::vehicle_connector::handlers::incoming_message {

namespace {

using Json = nlohmann::json;

// Builds the document through the SAX interface so that a member given twice
// is seen (a DOM keeps only one of them).
class StrictSax : public nlohmann::json_sax<Json> {
 public:
  // Each scalar goes through put, which places it in the innermost open container or makes it the
  // result.
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  // Binary values cannot occur in JSON text; returning false aborts the parse.
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override {
    // An object frame starts with an empty set of seen names. The set is per object, so the same
    // name at two nesting levels is allowed.
    m_stack.push_back({Json::object(), {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    auto& frame = m_stack.back();
    // {"a":"1","a":"2"} fails here with "duplicate field `a`". A DOM would silently keep one of
    // the two values.
    if (!frame.keys.insert(k).second) return fail("duplicate field `" + k + "`");
    // Remembers the current name, so the next put stores its value under it.
    frame.key = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    m_stack.push_back({Json::array(), {}, {}});
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Keeps the message that was recorded first. A later syntax report does not replace it.
    if (!m_error) m_error = e.what();
    return false;
  }

  // Set only when the outermost value is complete.
  std::optional<Json> result;
  std::optional<std::string> m_error;

 private:
  struct Frame {
    Json value;
    std::set<std::string> keys;
    std::string key;
  };

  bool fail(std::string text) {
    m_error = std::move(text);
    return false;
  }
  bool put(Json v) {
    // An empty stack means the value is the top-level one.
    if (m_stack.empty()) {
      result = std::move(v);
    } else if (m_stack.back().value.is_object()) {
      m_stack.back().value[m_stack.back().key] = std::move(v);
    } else {
      m_stack.back().value.push_back(std::move(v));
    }
    return true;
  }
  bool close() {
    // Moves the finished container out before popping its frame, then hands it to the parent frame
    // or to result.
    Json v = std::move(m_stack.back().value);
    m_stack.pop_back();
    return put(std::move(v));
  }

  std::vector<Frame> m_stack;
};

// Names for error messages. Integers, unsigned values and floats are all reported as "number".
std::string typeName(const Json& j) {
  if (j.is_array()) return "sequence";
  if (j.is_object()) return "map";
  if (j.is_string()) return "string";
  if (j.is_boolean()) return "boolean";
  if (j.is_null()) return "null";
  return "number";
}

tl::expected<std::string, std::string> stringMember(const Json& j, const char* what) {
  // An integer gives "invalid type: number, expected a string".
  if (!j.is_string()) return tl::unexpected("invalid type: " + typeName(j) + ", expected " + what);
  return j.get<std::string>();
}

tl::expected<Modules, std::string> readModules(const Json& j) {
  Modules m;
  if (j.is_array()) {
    // Array form: three elements give "invalid length 3, expected struct Modules with 2 elements".
    if (j.size() != 2) return tl::unexpected("invalid length " + std::to_string(j.size()) + ", expected struct Modules with 2 elements");
    auto c = stringMember(j[0], "a string");
    if (!c) return tl::unexpected(c.error());
    auto p = stringMember(j[1], "a string");
    if (!p) return tl::unexpected(p.error());
    return Modules{*c, *p};
  }
  if (!j.is_object()) return tl::unexpected("invalid type: " + typeName(j) + ", expected struct Modules");
  // Both names are checked for presence before either type. A missing processName is reported even
  // if containerName has the wrong type. Extra members are ignored.
  if (!j.contains("containerName")) return tl::unexpected(std::string("missing field `containerName`"));
  if (!j.contains("processName")) return tl::unexpected(std::string("missing field `processName`"));
  auto c = stringMember(j["containerName"], "a string");
  if (!c) return tl::unexpected(c.error());
  auto p = stringMember(j["processName"], "a string");
  if (!p) return tl::unexpected(p.error());
  return Modules{*c, *p};
}

}  // namespace

tl::expected<FlashAlertModules, std::string> parseFlashAlert(std::string_view json) {
  StrictSax sax;
  // The strict flag makes trailing input after the value a parse error.
  const bool ok = Json::sax_parse(json, &sax, nlohmann::detail::input_format_t::json, true);
  // The fixed text is a fallback for when the parse fails or produces no value but no message was
  // recorded.
  if (!ok || !sax.result) return tl::unexpected(sax.m_error.value_or("EOF while parsing a value"));
  const Json& root = *sax.result;
  const Json* alert = nullptr;
  if (root.is_array()) {
    if (root.size() != 1) {
      return tl::unexpected("invalid length " + std::to_string(root.size()) +
                            ", expected struct FlashAlertModules with 1 element");
    }
    alert = &root[0];
  } else if (root.is_object()) {
    if (!root.contains("flashAlert")) return tl::unexpected(std::string("missing field `flashAlert`"));
    alert = &root["flashAlert"];
  } else {
    // A top-level string gives "invalid type: string, expected struct FlashAlertModules".
    return tl::unexpected("invalid type: " + typeName(root) + ", expected struct FlashAlertModules");
  }
  auto modules = readModules(*alert);
  if (!modules) return tl::unexpected(modules.error());
  return FlashAlertModules{std::move(*modules)};
}

void debugFmt(debug::DebugWriter& w, const Modules& m) {
  // Prints the snake_case field names, not the JSON member names.
  debug::DebugStruct(w, "Modules").field("container_name", m.container_name).field("process_name", m.process_name).finish();
}

void debugFmt(debug::DebugWriter& w, const FlashAlertModules& m) {
  debug::DebugStruct(w, "FlashAlertModules").field("flash_alert", m.flash_alert).finish();
}

}  // namespace updater::vehicle_connector::handlers::incoming_message
