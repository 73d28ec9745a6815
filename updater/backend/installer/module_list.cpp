/*
 * Reads and writes deployd's module deployment document. read_module_list walks the JSON with the
 * streaming JsonReader inside a try block, and the catch returns any JsonError the helpers throw.
 * Members are matched by name and unknown ones are skipped. Required members are checked only
 * after their record closes, so member order in the text does not matter. write_module_list builds
 * the document with nlohmann::ordered_json. From each descriptor it takes only name, version,
 * image, createOptions, startupOrder and the docker flag, and writes fixed values for every other
 * field.
 */
#include "updater/backend/installer/module_list.h"

#include <cstdint>
#include <limits>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "updater/backend/api/updatelist/json_reader.h"
#include "updater/backend/api/updatelist/record_reader.h"

namespace updater::installer::module_list {
namespace {

using api::updatelist::JsonError;
using api::updatelist::JsonReader;
using api::updatelist::readRecord;
using api::updatelist::require;
using api::updatelist::readText;

// Upper bound given to readUnsigned for startupOrder and version; e.g. 4294967296 exceeds it and
// the read fails.
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();

// null_safe_parse: null is the empty map, an object the map, anything else
// refuses the document. A null value inside the map is no entry: it fails.
template <typename ReadValue>
void readNullSafeMap(JsonReader& r, ReadValue&& readValue) {
  // takeNull consumes a JSON null and stops there; anything else goes to readRecord, which reports
  // the expectation as "a map".
  if (r.takeNull()) return;
  readRecord(r, "a map", [&](const std::string& name) { readValue(name); });
}

// An env entry must have a value member, but its content is discarded; no env data reaches
// ModuleDescriptor.
void readEnvEntry(JsonReader& r) {
  std::optional<std::string> value;
  readRecord(r, "struct EnvEntry", [&](const std::string& name) {
    if (name == "value") {
      value = readText(r);
    } else {
      r.skipValue();
    }
  });
  // require fails the read when the member never appeared, naming it as "value".
  require(r, value, "value");
}

// The two members of a module's settings that ModuleDescriptor keeps.
struct Settings {
  std::string create_options;
  std::string image;
};

Settings readSettings(JsonReader& r) {
  std::optional<std::string> createOptions;
  std::optional<std::string> image;
  readRecord(r, "struct ModuleSettings", [&](const std::string& name) {
    if (name == "createOptions") {
      createOptions = readText(r);
    } else if (name == "image") {
      image = readText(r);
    } else {
      r.skipValue();
    }
  });
  require(r, image, "image");
  // createOptions may be absent and then becomes the empty string; image must be present.
  return {createOptions.value_or(""), std::move(*image)};
}

// imagePullPolicy, restartPolicy and status are required but only read to check that they are
// there; their values are not kept.
ModuleDescriptor readModule(JsonReader& r, const std::string& moduleName) {
  std::optional<std::string> imagePullPolicy;
  std::optional<std::string> restartPolicy;
  std::optional<Settings> settings;
  std::optional<std::uint64_t> startupOrder;
  std::optional<std::string> status;
  std::optional<std::string> type;
  std::optional<std::string> version;
  readRecord(r, "struct Module", [&](const std::string& name) {
    if (name == "env") {
      readNullSafeMap(r, [&](const std::string&) { readEnvEntry(r); });
    } else if (name == "imagePullPolicy") {
      imagePullPolicy = readText(r);
    } else if (name == "restartPolicy") {
      restartPolicy = readText(r);
    } else if (name == "settings") {
      settings = readSettings(r);
    } else if (name == "startupOrder") {
      // startupOrder is optional and becomes 0 when absent.
      startupOrder = r.readUnsigned(kU32, "u32");
    } else if (name == "status") {
      status = readText(r);
    } else if (name == "type") {
      type = readText(r);
    } else if (name == "version") {
      version = readText(r);
    } else {
      r.skipValue();
    }
  });
  require(r, imagePullPolicy, "imagePullPolicy");
  require(r, restartPolicy, "restartPolicy");
  require(r, settings, "settings");
  require(r, status, "status");
  require(r, type, "type");
  require(r, version, "version");
  // Fields follow ModuleDescriptor's member order; is_docker is true only for a type of exactly
  // "docker", so "Docker" or "podman" give false.
  return {moduleName,
          std::move(*version),
          std::move(settings->image),
          std::move(settings->create_options),
          static_cast<std::uint32_t>(startupOrder.value_or(0)),
          *type == "docker"};
}

}  // namespace

tl::expected<ModuleDescriptors, JsonError> read_module_list(std::string_view text) {
  JsonReader r(text, false);
  try {
    // Stays unset until a deploymentConfig record has been read, so a document without one fails
    // at the require below.
    std::optional<ModuleDescriptors> modules;
    std::optional<std::uint64_t> version;
    readRecord(r, "struct ModuleList", [&](const std::string& name) {
      if (name == "deploymentConfig") {
        ModuleDescriptors found;
        std::optional<std::string> schemaVersion;
        readRecord(r, "struct DeploymentConfig", [&](const std::string& member) {
          if (member == "modules") {
            // A repeated modules member replaces the earlier list instead of appending to it.
            found.clear();
            // Each key of the modules map becomes that module's name; a null map gives an empty
            // list.
            readNullSafeMap(r, [&](const std::string& moduleName) { found.push_back(readModule(r, moduleName)); });
          } else if (member == "schemaVersion") {
            schemaVersion = readText(r);
          } else {
            r.skipValue();
          }
        });
        require(r, schemaVersion, "schemaVersion");
        // A second deploymentConfig replaces the first.
        modules = std::move(found);
      } else if (name == "version") {
        // version is required and must fit in u32, but it is not returned.
        version = r.readUnsigned(kU32, "u32");
      } else {
        r.skipValue();
      }
    });
    require(r, modules, "deploymentConfig");
    require(r, version, "version");
    r.finish();
    return std::move(*modules);
  } catch (const JsonError& error) {
    return tl::unexpected(error);
  }
}

// Collecting into a std::map sorts the output by name, and a later descriptor with the same name
// replaces an earlier one; e.g. descriptors b, a, b give keys a, b with the last b.
std::string write_module_list(const ModuleDescriptors& modules) {
  std::map<std::string, nlohmann::ordered_json> byName;
  for (const auto& m : modules) {
    // Each module is written with an empty env, pull policy "never", restart policy "always" and
    // status "running", whatever was read; a module that is not docker is written as "podman".
    byName[m.name] = nlohmann::ordered_json{
        {"env", nlohmann::ordered_json::object()},
        {"imagePullPolicy", "never"},
        {"restartPolicy", "always"},
        {"settings", nlohmann::ordered_json{{"createOptions", m.create_options}, {"image", m.image}}},
        {"startupOrder", m.startup_order},
        {"status", "running"},
        {"type", m.is_docker ? "docker" : "podman"},
        {"version", m.version}};
  }
  nlohmann::ordered_json moduleMap = nlohmann::ordered_json::object();
  // ordered_json keeps insertion order, so the document lists modules in the map's sorted order.
  for (auto& [name, module] : byName) moduleMap[name] = std::move(module);
  // schemaVersion is always written as "1.0" and version as 0.
  const nlohmann::ordered_json document{
      {"deploymentConfig", nlohmann::ordered_json{{"modules", std::move(moduleMap)}, {"schemaVersion", "1.0"}}},
      {"version", 0}};
  // Compact output with non-ASCII characters left unescaped; invalid UTF-8 is replaced instead of
  // making dump throw.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace updater::installer::module_list
