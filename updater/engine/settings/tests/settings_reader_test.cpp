/*
 * Checks readSettings against small TOML texts. It covers the smallest accepted file and the
 * defaults it leaves, and a table of files accepted or refused at the limits of types, ranges and
 * required keys. It also checks the values read from every optional table.
 */
#include "updater/engine/settings/settings_reader.h"

#include <gtest/gtest.h>

namespace {

using updater::settings::readSettings;

// The two required tables with all their required keys. file() appends them last, so the [corvane]
// header closes whatever table comes before it.
constexpr const char* kCorvaneAndHttp = R"(
[corvane]
deployment_daemon_socket_path = "/run/deployd.sock"
module_daemon_socket_path = "/run/module.sock"
[http]
backoff_secs = 0
retries = 0
overall_timeout_secs = 30
connect_timeout = 5
download_dir = "/data/dl"
)";

// `check` comes first, since its keys must follow the [check] header directly. `extra` comes next;
// its table headers end the check table. The required tables come last, so file("") is just
// "[check]\n" followed by them.
std::string file(const std::string& extra, const std::string& check = "[check]\n") {
  return check + extra + kCorvaneAndHttp;
}

// Only the required tables, with an empty check table, so every optional table stays absent and
// Check keeps its defaults.
TEST(UpdSettingsReader, SmallestFileGivesTheDefaults) {
  const auto settings = readSettings(file(""));
  ASSERT_TRUE(settings) << settings.error().chain();
  EXPECT_EQ(settings->check.update_trigger.Time, 7200u);
  EXPECT_EQ(settings->check.failed_update_trigger.Time, 10u);
  EXPECT_FALSE(settings->check.basic_authentication);
  EXPECT_TRUE(settings->check.delete_unused_images);
  EXPECT_FALSE(settings->http_proxy);
  EXPECT_FALSE(settings->add_hosts);
  EXPECT_FALSE(settings->cl_sdk_config);
  EXPECT_FALSE(settings->backend);
  EXPECT_FALSE(settings->insecure_mode);
  EXPECT_EQ(settings->corvane.deployment_daemon_socket_path, "/run/deployd.sock");
  EXPECT_EQ(settings->http.overall_timeout_secs, 30u);
  EXPECT_EQ(settings->http.download_dir, "/data/dl");
}

struct Case {
  const char* name;
  std::string text;
  bool accepted;
};

// Each case differs from an accepted file by one table or key. 4294967295 is the largest uint32
// Time and 4294967296 is one past it. Dotted keys and inline tables both form the trigger table,
// and unknown tables and keys are skipped. Whether a proxy URL without a scheme passes rests on
// url::Url::parse.
TEST(UpdSettingsReader, AcceptedAndRefusedFiles) {
  const Case cases[] = {
      {"Time max", file("", "[check]\nupdate_trigger = { Time = 4294967295 }\n"), true},
      {"Time over u32", file("", "[check]\nupdate_trigger = { Time = 4294967296 }\n"), false},
      {"Time negative", file("", "[check]\nupdate_trigger = { Time = -1 }\n"), false},
      {"Time float", file("", "[check]\nupdate_trigger = { Time = 7200.0 }\n"), false},
      {"Time string", file("", "[check]\nupdate_trigger = { Time = \"7200\" }\n"), false},
      {"empty trigger", file("", "[check]\n[check.update_trigger]\n"), false},
      {"lower-case time", file("", "[check]\nfailed_update_trigger = { time = 60 }\n"), false},
      {"dotted keys", file("", "[check]\nupdate_trigger.Time = 60\n"), true},
      {"no check", std::string(kCorvaneAndHttp), false},
      {"no corvane", "[check]\n[http]\nbackoff_secs=0\nretries=0\noverall_timeout_secs=1\nconnect_timeout=1\ndownload_dir=\"d\"\n", false},
      {"prune as string", file("", "[check]\ndelete_unused_images = \"false\"\n"), false},
      {"auth without pass", file("", "[check]\nbasic_authentication = { user = \"u\" }\n"), false},
      {"proxy with only url", file("[http_proxy]\nurl = \"http://proxy:3128\"\n"), false},
      {"proxy ipv4 without scheme",
       file("[http_proxy]\nurl = \"10.0.0.1:3128\"\nuser_versionserver = \"a\"\nuser_download = \"b\"\n"), false},
      {"proxy host without scheme",
       file("[http_proxy]\nurl = \"proxy.local:3128\"\nuser_versionserver = \"a\"\nuser_download = \"b\"\n"), true},
      {"backend url does not parse", file("[backend]\nvin = \"V\"\nurl = \"not a url\"\n"), false},
      {"unknown table and key", file("[extra]\nx = [1, 2]\n", "[check]\nsurprise = { a = 1 }\n"), true},
      {"known_hosts empty", file("[add_hosts]\nknown_hosts = []\n"), true},
      {"add_hosts without known_hosts", file("[add_hosts]\nhosts_file = \"/h\"\n"), false},
      {"known_hosts not strings", file("[add_hosts]\nknown_hosts = [1]\n"), false},
      {"negative connect_timeout", std::string("[check]\n") + R"(
[corvane]
deployment_daemon_socket_path = "a"
module_daemon_socket_path = "b"
[http]
backoff_secs = 0
retries = 0
overall_timeout_secs = 30
connect_timeout = -5
download_dir = "d"
)", false},
      {"table as array", file("", "[check]\nupdate_trigger = [60]\n"), false},
      {"duplicate key", file("", "[check]\ndelete_unused_images = true\ndelete_unused_images = false\n"), false},
      {"not toml", "this is = = not toml", false},
      {"cl_sdk_config without path", file("[cl_sdk_config]\n"), false},
  };
  for (const auto& c : cases) {
    const auto settings = readSettings(c.text);
    // On a mismatch the message names the case and, for a refused file, adds its error chain.
    EXPECT_EQ(settings.has_value(), c.accepted) << c.name << (settings ? "" : ": " + settings.error().chain());
  }
}

// Fills every optional table at once, plus check keys that replace the defaults.
TEST(UpdSettingsReader, ValuesOfTheOptionalTables) {
  const auto settings = readSettings(file(R"(
[http_proxy]
url = "HTTP://Proxy.Example:3128"
user_versionserver = "vs"
user_download = "dl"
[add_hosts]
known_hosts = ["registry.local"]
[cl_sdk_config]
path = '{"port": 1883}'
[backend]
vin = "WVW1"
url = "https://backend.example/api"
)", "[check]\ndelete_unused_images = false\nfailed_update_trigger = { Time = 60 }\n"
                                           "basic_authentication = { user = \"u\", pass = \"p\" }\n"));
  ASSERT_TRUE(settings) << settings.error().chain();
  // The expected href has a lower-case scheme and host and ends in a slash, as url::Url gives it
  // back.
  EXPECT_EQ(settings->http_proxy->url.href(), "http://proxy.example:3128/");
  EXPECT_EQ(settings->http_proxy->user_download, "dl");
  EXPECT_EQ(settings->add_hosts->hosts_file, std::nullopt);
  EXPECT_EQ(settings->add_hosts->known_hosts, std::vector<std::string>{"registry.local"});
  // The single-quoted TOML literal string keeps the JSON text, double quotes included, unchanged.
  EXPECT_EQ(settings->cl_sdk_config->path, "{\"port\": 1883}");
  EXPECT_FALSE(settings->check.delete_unused_images);
  EXPECT_EQ(settings->check.failed_update_trigger.Time, 60u);
  EXPECT_EQ(settings->check.basic_authentication->pass, "p");
  EXPECT_EQ(settings->backend->url.href(), "https://backend.example/api");
}

}  // namespace
