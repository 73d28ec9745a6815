// The update list as the backend sends it. Plain values owning all their
// data; read by update_list_reader.h, never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "updater/common/debug/debug_writer.h"

namespace updater::api::updatelist {

struct HeaderModules {
  std::string hash;
  friend bool operator==(const HeaderModules&, const HeaderModules&) = default;
};

struct Header {
  HeaderModules modules;
  friend bool operator==(const Header&, const Header&) = default;
};

struct RepoImageRef {
  std::string registry;
  std::string repository;
  std::string repo_digest;
  friend bool operator==(const RepoImageRef&, const RepoImageRef&) = default;
};

struct DockerCredentials {
  std::string server;
  std::string username;
  std::string password;
  friend bool operator==(const DockerCredentials&, const DockerCredentials&) = default;
};

struct OciDownloader {
  RepoImageRef registry;
  DockerCredentials credentials;
  std::string image_id;
  friend bool operator==(const OciDownloader&, const OciDownloader&) = default;
};

// The choice of how an image is downloaded; "Oci" is the only kind.
struct Downloader {
  OciDownloader oci;
  friend bool operator==(const Downloader&, const Downloader&) = default;
};

enum class PortMappingProtocol { Tcp, Udp };

struct PortMapping {
  std::uint16_t container_port = 0;
  std::uint16_t host_port = 0;
  std::optional<std::string> host_ip;
  PortMappingProtocol protocol = PortMappingProtocol::Tcp;
  friend bool operator==(const PortMapping&, const PortMapping&) = default;
};

struct ModuleParameters {
  // In the order in which the names first occur; a repeated name keeps its
  // place and takes the later value.
  std::optional<std::vector<std::pair<std::string, std::string>>> env;
  std::optional<std::uint32_t> cpu_shares;
  std::optional<std::uint64_t> memory_limit;
  std::optional<std::vector<PortMapping>> port_bindings;
  std::optional<std::vector<std::string>> security_options;
  friend bool operator==(const ModuleParameters&, const ModuleParameters&) = default;
};

struct CorvaneSettings {
  std::optional<std::uint32_t> startup_order;
  std::optional<ModuleParameters> module_parameters;
  friend bool operator==(const CorvaneSettings&, const CorvaneSettings&) = default;
};

// The choice of how a module is installed; "corVane" is the only kind.
struct Installer {
  CorvaneSettings corvane;
  friend bool operator==(const Installer&, const Installer&) = default;
};

struct Module {
  std::string name;
  std::string version;
  Downloader downloader;
  Installer installer;
  friend bool operator==(const Module&, const Module&) = default;
};

struct UpdateList {
  std::vector<Module> modules;
  Header header;
  friend bool operator==(const UpdateList&, const UpdateList&) = default;
};

// Debug renderings; none shows the registry password.
void debugFmt(debug::DebugWriter& w, const HeaderModules& value);
void debugFmt(debug::DebugWriter& w, const Header& value);
void debugFmt(debug::DebugWriter& w, const RepoImageRef& value);
void debugFmt(debug::DebugWriter& w, const DockerCredentials& value);
void debugFmt(debug::DebugWriter& w, const OciDownloader& value);
void debugFmt(debug::DebugWriter& w, const Downloader& value);
void debugFmt(debug::DebugWriter& w, PortMappingProtocol value);
void debugFmt(debug::DebugWriter& w, const PortMapping& value);
void debugFmt(debug::DebugWriter& w, const ModuleParameters& value);
void debugFmt(debug::DebugWriter& w, const CorvaneSettings& value);
void debugFmt(debug::DebugWriter& w, const Installer& value);
void debugFmt(debug::DebugWriter& w, const Module& value);
void debugFmt(debug::DebugWriter& w, const UpdateList& value);

}  // namespace updater::api::updatelist
