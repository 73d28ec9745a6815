/*
 * Turns a module and the selected hosts entries into its container's create options, then writes
 * them as one compact JSON object. for_module fills every field; to_json reads them and emits keys
 * in a fixed order. A module without parameters falls back to the struct's default CPU shares and
 * memory limit. to_json also works on options built by hand.
 */
#include "updater/engine/states/reconcile/install/configuration/podman/create_options/podman_create_options.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace updater::states::reconcile::install::configuration::podman::create_options {

namespace {

// Every container runs as this unprivileged user.
constexpr const char* kUser = "5393";

// Each name keeps the position of its first appearance and the value of its last, e.g.
// [(A,1),(B,2),(A,3)] gives [(A,3),(B,2)].
std::vector<std::pair<std::string, std::string>> lastValueWins(
    const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : env) {
    const auto it = std::find_if(out.begin(), out.end(), [&](const auto& entry) { return entry.first == name; });
    if (it == out.end()) {
      out.emplace_back(name, value);
    } else {
      it->second = value;
    }
  }
  return out;
}

}  // namespace

PodmanCreateOptions PodmanCreateOptions::for_module(const Module& module, const std::vector<hosts::HostEntry>& hosts) {
  PodmanCreateOptions options;
  options.user = kUser;
  // Without parameters there are no env entries or port mappings, and cpu_shares and memory_limit
  // keep their member defaults, which equal the value_or fallbacks below.
  if (module.parameters) {
    const auto& parameters = *module.parameters;
    options.env = lastValueWins(parameters.env);
    options.cpu_shares = parameters.cpu_shares.value_or(kDefaultCpuShares);
    options.memory_limit = parameters.memory_limit.value_or(kDefaultMemoryLimit);
    for (const auto& binding : parameters.port_bindings) {
      // Every protocol other than Udp is written as "tcp".
      options.portmappings.push_back(PortMapping{binding.container_port, binding.host_ip, binding.host_port,
                                                 binding.protocol == Protocol::Udp ? "udp" : "tcp"});
    }
  }
  for (const auto& host : hosts) options.hostadd.push_back(host.hostname + ":" + host.ip.to_string());
  options.cap_drop = {"all"};
  // The volume is named after the module, so each module gets its own storage, mounted read-write.
  options.volumes = {NamedVolume{"/storage", module.name, {"rw"}}};
  return options;
}

std::string PodmanCreateOptions::to_json() const {
  // ordered_json keeps insertion order, so keys come out as env, user, resource_limits, hostadd,
  // portmappings, cap_drop, volumes, with the three optional ones skipped when empty.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  if (!env.empty()) {
    auto& object = json["env"] = nlohmann::ordered_json::object();
    for (const auto& [name, value] : env) object[name] = value;
  }
  json["user"] = user;
  json["resource_limits"] = {{"cpu", {{"shares", cpu_shares}}}, {"memory", {{"limit", memory_limit}}}};
  if (!hostadd.empty()) json["hostadd"] = hostadd;
  if (!portmappings.empty()) {
    auto& array = json["portmappings"] = nlohmann::ordered_json::array();
    for (const auto& mapping : portmappings) {
      nlohmann::ordered_json entry;
      entry["container_port"] = mapping.container_port;
      // An unset host_ip is left out of the entry rather than written as null.
      if (mapping.host_ip) entry["host_ip"] = *mapping.host_ip;
      entry["host_port"] = mapping.host_port;
      entry["protocol"] = mapping.protocol;
      array.push_back(std::move(entry));
    }
  }
  json["cap_drop"] = cap_drop;
  // cap_drop and volumes are always written, as empty arrays when nothing is set.
  auto& volumeArray = json["volumes"] = nlohmann::ordered_json::array();
  for (const auto& volume : volumes) {
    nlohmann::ordered_json entry;
    entry["Dest"] = volume.dest;
    entry["Name"] = volume.name;
    entry["Options"] = volume.options;
    volumeArray.push_back(std::move(entry));
  }
  // Invalid UTF-8 in a name or value is replaced rather than thrown.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace updater::states::reconcile::install::configuration::podman::create_options
