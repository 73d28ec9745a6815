/*
 * Turns the settings file's TOML text into a Settings record. readSettings parses the text with
 * toml++ and turns a syntax error into a message with line and column. readRoot then walks the
 * root table through TableReader, which looks up one named key at a time and converts it to the
 * record's type. Each nested table gets its own TableReader whose path extends its parent's, so
 * every error names the full dotted key. Reading stops at the first error, in the order readRoot
 * visits tables and keys.
 */
#include "updater/engine/settings/settings_reader.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>

#include <toml++/toml.h>

namespace updater::settings {

namespace {

// Reads the keys of one table; every accessor fails with the key's path.
class TableReader {
 public:
  // Keeps only a pointer to the table, so the parsed document must outlive every reader made from
  // it.
  TableReader(const toml::table& table, std::string path) : m_table(&table), m_path(std::move(path)) {}

  const toml::node* find(std::string_view key) const { return m_table->get(key); }

  // Builds the dotted name used in messages: path "check.update_trigger" with key "Time" gives
  // "check.update_trigger.Time". At the root, where the path is empty, it gives just the key.
  std::string where(std::string_view key) const { return m_path.empty() ? std::string(key) : m_path + "." + std::string(key); }

  Result<std::string> text(std::string_view key) const {
    const auto* node = find(key);
    if (node == nullptr) return fail(fmt::format("missing field `{}`", where(key)));
    return textOf(*node, key);
  }
  // An absent key gives an empty optional, but a present key of another type still fails.
  Result<std::optional<std::string>> optionalText(std::string_view key) const {
    const auto* node = find(key);
    if (node == nullptr) return std::optional<std::string>{};
    auto value = textOf(*node, key);
    if (!value) return tl::unexpected(value.error());
    return std::optional<std::string>(std::move(*value));
  }
  Result<url::Url> url(std::string_view key) const {
    auto value = text(key);
    if (!value) return tl::unexpected(value.error());
    auto parsed = url::Url::parse(*value);
    // The parser's error is kept and wrapped with the key's dotted name as context.
    if (!parsed) return tl::unexpected(parsed.error().context(fmt::format("invalid URL for `{}`", where(key))));
    return *parsed;
  }
  // TOML integers are signed 64-bit, so the value is refused when negative or above T's maximum.
  // It is compared as uint64, so the test also holds for T = uint64. For uint32, 4294967295 passes
  // and 4294967296 fails; 7200.0 is not an integer and fails on type.
  template <typename T>
  Result<T> unsignedInt(std::string_view key) const {
    const auto* node = find(key);
    if (node == nullptr) return fail(fmt::format("missing field `{}`", where(key)));
    const auto* integer = node->as_integer();
    if (integer == nullptr) return fail(fmt::format("invalid type for `{}`: expected an integer", where(key)));
    const std::int64_t value = integer->get();
    if (value < 0 || static_cast<std::uint64_t>(value) > std::numeric_limits<T>::max()) {
      return fail(fmt::format("invalid value for `{}`: {} is out of range", where(key), value));
    }
    return static_cast<T>(value);
  }
  Result<std::optional<bool>> optionalBool(std::string_view key) const {
    const auto* node = find(key);
    if (node == nullptr) return std::optional<bool>{};
    const auto* value = node->as_boolean();
    if (value == nullptr) return fail(fmt::format("invalid type for `{}`: expected a boolean", where(key)));
    return std::optional<bool>(value->get());
  }
  // The key is required, but an empty array is accepted and gives an empty vector. A single
  // non-string element refuses the whole array.
  Result<std::vector<std::string>> texts(std::string_view key) const {
    const auto* node = find(key);
    if (node == nullptr) return fail(fmt::format("missing field `{}`", where(key)));
    const auto* array = node->as_array();
    if (array == nullptr) return fail(fmt::format("invalid type for `{}`: expected an array", where(key)));
    std::vector<std::string> values;
    for (const auto& element : *array) {
      const auto* s = element.as_string();
      if (s == nullptr) return fail(fmt::format("invalid type in `{}`: expected strings", where(key)));
      values.push_back(s->get());
    }
    return values;
  }
  // A nested record; the array form of a record is refused.
  Result<std::optional<TableReader>> optionalTable(std::string_view key) const {
    const auto* node = find(key);
    if (node == nullptr) return std::optional<TableReader>{};
    // Inline tables and dotted keys such as update_trigger.Time = 60 also form tables here. An
    // array such as [60] gives a null table and is refused.
    const auto* table = node->as_table();
    if (table == nullptr) return fail(fmt::format("invalid type for `{}`: expected a table", where(key)));
    return std::optional<TableReader>(TableReader(*table, where(key)));
  }
  Result<TableReader> table(std::string_view key) const {
    auto t = optionalTable(key);
    if (!t) return tl::unexpected(t.error());
    if (!*t) return fail(fmt::format("missing field `{}`", where(key)));
    return **t;
  }

 private:
  Result<std::string> textOf(const toml::node& node, std::string_view key) const {
    const auto* s = node.as_string();
    if (s == nullptr) return fail(fmt::format("invalid type for `{}`: expected a string", where(key)));
    return s->get();
  }

  const toml::table* m_table;
  std::string m_path;
};

// Unwraps a result into `target`, or returns its error from the enclosing function.
#define UPD_TRY(target, expr)                                 \
  do {                                                        \
    auto upd_try_result = (expr);                             \
    if (!upd_try_result) return tl::unexpected(upd_try_result.error()); \
    target = std::move(*upd_try_result);                      \
  } while (false)

// Time has no default once the table exists, so an empty [check.update_trigger] is refused. Keys
// are case-sensitive, so `time` does not count as Time.
Result<Trigger> readTrigger(const TableReader& t) {
  Trigger trigger;
  UPD_TRY(trigger.Time, t.unsignedInt<std::uint32_t>("Time"));
  return trigger;
}

// An absent table or key leaves Check's member defaults in place: 7200 and 10 for the triggers,
// and pruning on. `sub` is reused, and each optionalTable call overwrites it, resetting it to
// empty when the table is absent, so an earlier table never carries over.
Result<Check> readCheck(const TableReader& t) {
  Check check;
  std::optional<TableReader> sub;
  UPD_TRY(sub, t.optionalTable("update_trigger"));
  if (sub) UPD_TRY(check.update_trigger, readTrigger(*sub));
  UPD_TRY(sub, t.optionalTable("failed_update_trigger"));
  if (sub) UPD_TRY(check.failed_update_trigger, readTrigger(*sub));
  UPD_TRY(sub, t.optionalTable("basic_authentication"));
  if (sub) {
    Authentication auth;
    UPD_TRY(auth.user, sub->text("user"));
    UPD_TRY(auth.pass, sub->text("pass"));
    check.basic_authentication = std::move(auth);
  }
  std::optional<bool> prune;
  UPD_TRY(prune, t.optionalBool("delete_unused_images"));
  if (prune) check.delete_unused_images = *prune;
  return check;
}

Result<Settings> readRoot(const TableReader& root) {
  Settings settings;
  std::optional<TableReader> t;

  UPD_TRY(t, root.optionalTable("backend"));
  if (t) {
    Backend backend;
    UPD_TRY(backend.vin, t->text("vin"));
    UPD_TRY(backend.url, t->url("url"));
    settings.backend = std::move(backend);
  }

  // TableReader has no default constructor. The target is first copied from root only so UPD_TRY
  // has something to assign; the required check table then replaces it.
  TableReader check = root;
  UPD_TRY(check, root.table("check"));
  UPD_TRY(settings.check, readCheck(check));

  UPD_TRY(t, root.optionalTable("http_proxy"));
  if (t) {
    ProxySettings proxy;
    UPD_TRY(proxy.url, t->url("url"));
    UPD_TRY(proxy.user_versionserver, t->text("user_versionserver"));
    UPD_TRY(proxy.user_download, t->text("user_download"));
    settings.http_proxy = std::move(proxy);
  }

  TableReader corvane = root;
  UPD_TRY(corvane, root.table("corvane"));
  UPD_TRY(settings.corvane.deployment_daemon_socket_path, corvane.text("deployment_daemon_socket_path"));
  UPD_TRY(settings.corvane.module_daemon_socket_path, corvane.text("module_daemon_socket_path"));

  UPD_TRY(t, root.optionalTable("file_based"));
  if (t) {
    FileBased fileBased;
    UPD_TRY(fileBased.path, t->text("path"));
    settings.file_based = std::move(fileBased);
  }

  TableReader http = root;
  UPD_TRY(http, root.table("http"));
  // All five http keys are required. The two counts must fit in 32 bits and the timeouts in 64.
  UPD_TRY(settings.http.backoff_secs, http.unsignedInt<std::uint32_t>("backoff_secs"));
  UPD_TRY(settings.http.retries, http.unsignedInt<std::uint32_t>("retries"));
  UPD_TRY(settings.http.overall_timeout_secs, http.unsignedInt<std::uint64_t>("overall_timeout_secs"));
  UPD_TRY(settings.http.connect_timeout, http.unsignedInt<std::uint64_t>("connect_timeout"));
  UPD_TRY(settings.http.download_dir, http.text("download_dir"));

  UPD_TRY(t, root.optionalTable("add_hosts"));
  if (t) {
    AddHosts hosts;
    // An absent hosts_file stays empty; no default path is filled in here.
    UPD_TRY(hosts.hosts_file, t->optionalText("hosts_file"));
    UPD_TRY(hosts.known_hosts, t->texts("known_hosts"));
    settings.add_hosts = std::move(hosts);
  }

  UPD_TRY(t, root.optionalTable("cl_sdk_config"));
  if (t) {
    ClSDK sdk;
    UPD_TRY(sdk.path, t->text("path"));
    settings.cl_sdk_config = std::move(sdk);
  }
  return settings;
}

#undef UPD_TRY

}  // namespace

// toml::parse reports a syntax error, a key given twice included, by throwing parse_error. The
// error is caught and turned into a message that gives the line and column where it starts.
Result<Settings> readSettings(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& begin = e.source().begin;
    return fail(fmt::format("{} at line {} column {}", e.description(), begin.line, begin.column));
  }
  return readRoot(TableReader(document, ""));
}

}  // namespace updater::settings
