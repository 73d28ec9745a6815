// The updater's settings: the records of the TOML settings file, one member
// per key, plus the two values that the command line and the environment set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/common/url/url.h"

namespace updater::settings {

struct Backend {
  std::string vin;
  url::Url url;
};

// An interval; its unit depends on where it is used (seconds for
// `update_trigger`, minutes for `failed_update_trigger`).
struct Trigger {
  std::uint32_t Time = 0;  // the key of the file is "Time"
};

struct Authentication {
  std::string user;
  std::string pass;
};

struct Check {
  Trigger update_trigger{7200};
  Trigger failed_update_trigger{10};
  std::optional<Authentication> basic_authentication;
  bool delete_unused_images = true;
};

struct ProxySettings {
  url::Url url;
  std::string user_versionserver;
  std::string user_download;
};

struct CorvaneSettings {
  std::string deployment_daemon_socket_path;
  std::string module_daemon_socket_path;
};

struct FileBased {
  std::string path;
};

struct HttpSettings {
  std::uint32_t backoff_secs = 0;
  std::uint32_t retries = 0;
  std::uint64_t overall_timeout_secs = 0;
  std::uint64_t connect_timeout = 0;
  std::string download_dir;
};

struct AddHosts {
  std::optional<std::string> hosts_file;  // "/etc/hosts" when absent
  std::vector<std::string> known_hosts;
};

struct ClSDK {
  std::string path;  // the SDK's configuration text
};

struct Settings {
  std::optional<Backend> backend;
  Check check;
  std::optional<ProxySettings> http_proxy;
  CorvaneSettings corvane;
  std::optional<FileBased> file_based;
  HttpSettings http;
  std::optional<AddHosts> add_hosts;
  std::optional<ClSDK> cl_sdk_config;

  bool insecure_mode = false;
  // The log filter text; set when the command line is merged.
  std::string log_level;
};

}  // namespace updater::settings
