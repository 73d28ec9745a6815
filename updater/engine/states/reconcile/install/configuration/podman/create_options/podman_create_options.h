// The create options of one module's container, written as the compact JSON
// object that deployd hands to podman.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/engine/states/module.h"
#include "updater/engine/states/reconcile/install/hosts/host_entry.h"

namespace updater::states::reconcile::install::configuration::podman::create_options {

struct PortMapping {
  std::uint16_t container_port = 0;
  std::optional<std::string> host_ip;
  std::uint16_t host_port = 0;
  std::string protocol;  // "tcp" or "udp"
};

// The module's own storage, mounted at /storage.
struct NamedVolume {
  std::string dest;
  std::string name;
  std::vector<std::string> options;
};

struct PodmanCreateOptions {
  static constexpr std::uint32_t kDefaultCpuShares = 64;
  static constexpr std::uint64_t kDefaultMemoryLimit = 400000000;

  // Name to value in the order the names first appear; a repeated name keeps
  // its last value.
  std::vector<std::pair<std::string, std::string>> env;
  std::string user;
  std::uint32_t cpu_shares = kDefaultCpuShares;
  std::uint64_t memory_limit = kDefaultMemoryLimit;
  std::vector<std::string> hostadd;  // "name:address"
  std::vector<PortMapping> portmappings;
  std::vector<std::string> cap_drop;
  std::vector<NamedVolume> volumes;

  static PodmanCreateOptions for_module(const Module& module, const std::vector<hosts::HostEntry>& hosts);

  // Compact JSON; "env", "hostadd" and "portmappings" only when not empty.
  std::string to_json() const;
};

}  // namespace updater::states::reconcile::install::configuration::podman::create_options
