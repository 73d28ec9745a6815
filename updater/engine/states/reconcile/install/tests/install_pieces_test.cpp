// The install step's pure pieces: create options, hosts file, answer reader.
#include <gtest/gtest.h>

#include "updater/engine/states/reconcile/install/configuration/podman/podman_configurator.h"
#include "updater/engine/states/reconcile/install/hosts/hosts.h"
#include "updater/engine/states/reconcile/install/notify_sleep/messages/notify_sleep_done_message.h"
#include "updater/engine/states/reconcile/install/notify_sleep/messages/notify_sleep_message.h"

namespace {

using updater::states::Module;
using updater::states::ModuleParameters;
using updater::states::PortMapping;
using updater::states::Protocol;
using updater::states::reconcile::install::configuration::podman::PodmanConfigurator;
using updater::states::reconcile::install::hosts::HostEntry;
using updater::states::reconcile::install::hosts::Hosts;

// A module at version 1.0. The expected createOptions use its name as the volume Name.
Module module(const std::string& name, std::optional<ModuleParameters> parameters = std::nullopt) {
  Module m;
  m.name = name;
  m.version = "1.0";
  m.parameters = std::move(parameters);
  return m;
}

// make_address takes IPv4 or IPv6 text and throws on malformed input, so every case address must
// be valid.
HostEntry host(const std::string& ip, const std::string& name) { return {boost::asio::ip::make_address(ip), name}; }

TEST(UpdInstallPieces, CreateOptionsAsBytes) {
  // tail and limits are the fixed ends shared by cases that set no limits of their own.
  const std::string tail = R"("cap_drop":["all"],"volumes":[{"Dest":"/storage","Name":"m","Options":["rw"]}]})";
  const std::string limits = R"("resource_limits":{"cpu":{"shares":64},"memory":{"limit":400000000}},)";
  struct Case {
    const char* name;
    Module module;
    std::vector<HostEntry> hosts;
    std::string json;
  };
  // The expected keys always follow one order: env, user, resource_limits, portmappings, hostadd,
  // cap_drop, volumes. A port's host_ip appears only when it is given, and IPv6 addresses are
  // written compressed, so "fd00:0::1" becomes "fd00::1".
  const Case cases[] = {
      {"no parameters, no hosts", module("alpha"), {},
       R"({"user":"5393","resource_limits":{"cpu":{"shares":64},"memory":{"limit":400000000}},"cap_drop":["all"],)"
       R"("volumes":[{"Dest":"/storage","Name":"alpha","Options":["rw"]}]})"},
      {"port binding without host IP", module("m", ModuleParameters{{}, {}, {}, {PortMapping{80, 8080, {}, Protocol::Tcp}}, {}}),
       {}, R"({"user":"5393",)" + limits + R"("portmappings":[{"container_port":80,"host_port":8080,"protocol":"tcp"}],)" + tail},
      {"port binding with host IP, udp",
       module("m", ModuleParameters{{}, {}, {}, {PortMapping{53, 5353, "127.0.0.1", Protocol::Udp}}, {}}), {},
       R"({"user":"5393",)" + limits +
           R"("portmappings":[{"container_port":53,"host_ip":"127.0.0.1","host_port":5353,"protocol":"udp"}],)" + tail},
      {"repeated env name keeps the later value, limits given",
       module("m", ModuleParameters{{{"A", "1"}, {"B", "2"}, {"A", "3"}}, 512, 1000, {}, std::vector<std::string>{"x"}}),
       {}, R"({"env":{"A":"3","B":"2"},"user":"5393","resource_limits":{"cpu":{"shares":512},"memory":{"limit":1000}},)" + tail},
      {"hosts, IPv6 compressed", module("m"), {host("10.0.0.5", "registry.local"), host("fd00:0::1", "b")},
       R"({"user":"5393",)" + limits + R"("hostadd":["registry.local:10.0.0.5","b:fd00::1"],)" + tail},
  };
  for (const auto& c : cases) {
    // In the env case, a repeated name keeps its later value ("A":"3"), and the given 512 shares
    // and 1000 memory replace the defaults 64 and 400000000.
    const PodmanConfigurator configurator(c.module, c.hosts);
    EXPECT_EQ(configurator.create_options().as_string(), c.json) << c.name;
    // The configurator must keep a reference to the case's module rather than a copy, so the
    // addresses match.
    EXPECT_EQ(&configurator.module(), &c.module);
  }
}

TEST(UpdInstallPieces, HostsFileIsFilteredByTheKnownHosts) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> known;
    std::vector<HostEntry> entries;
  };
  // Each line is cut at its first #. Its first token must be an address without a zone, and each
  // further name is lower-cased and kept only if it equals a known host exactly. Known hosts
  // themselves are not lower-cased, so "Registry.Local" matches nothing.
  const Case cases[] = {
      {"names lower-cased, comment dropped", "10.0.0.5  Registry.Local other # the registry\n", {"registry.local"},
       {host("10.0.0.5", "registry.local")}},
      {"cut at the first #", "10.0.0.1 a # b # c\n", {"a", "b", "c"}, {host("10.0.0.1", "a")}},
      {"first token not an address", "localhost 127.0.0.1\n", {"localhost", "127.0.0.1"}, {}},
      {"known hosts compared as configured", "10.0.0.5 registry.local\n", {"Registry.Local"}, {}},
      {"CR LF, tabs, IPv6, file order, no final newline", "::1\tb\r\n\n   \n# x\n10.0.0.2 a b", {"a", "b"},
       {host("::1", "b"), host("10.0.0.2", "a"), host("10.0.0.2", "b")}},
      {"a zone is no address", "fe80::1%lo a\n", {"a"}, {}},
      {"no known host in the file", "10.0.0.1 a\n", {"z"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Hosts::parse_and_filter_hosts(c.text, c.known), c.entries) << c.name;
}

TEST(UpdInstallPieces, NotifySleepMessagesOnTheWire) {
  const updater::health_connector_messages::NotifySleepMessage message{{{"a", "b\nc"}}};
  // A newline in a name is escaped, so the line stays one line.
  EXPECT_EQ(message.to_json(), R"({"NotifySleep":{"moduleNames":["a","b\nc"]}})");
  // In the debug form, the raw newline also appears escaped, inside a quoted list.
  EXPECT_EQ(updater::debug::debugString(message),
            R"(NotifySleepMessage { notify_sleep: NotifySleep { module_names: ["a", "b\nc"] } })");

  struct Case {
    std::string line;
    std::string error;  // empty: accepted
  };
  // Accepted shapes include blanks around the message, extra members beside NotifySleepDone and
  // any content inside its object. Each refusal carries the reader's line and column, which these
  // cases fix exactly.
  const Case cases[] = {
      {R"({"NotifySleepDone":{}})", ""},
      {R"({"NotifySleepDone":{"x":1},"other":2})", ""},
      {R"( [ [] ]  )", ""},
      {R"([{"y":[1,{}]}])", ""},
      {R"({})", "missing field `NotifySleepDone` at line 1 column 2"},
      {R"({"NotifySleepDone":{},"NotifySleepDone":{}})", "duplicate field `NotifySleepDone` at line 1 column 40"},
      {R"({"NotifySleepDone":1})", "invalid type: integer `1`, expected struct NotifySleepDone at line 1 column 20"},
      {R"({"NotifySleepDone":[1]})", "invalid length, expected struct NotifySleepDone with 0 elements at line 1 column 20"},
      {R"([])", "invalid length 0, expected struct NotifySleepDoneMessage with 1 element at line 1 column 2"},
      {R"("done")", "invalid type: string \"done\", expected struct NotifySleepDoneMessage at line 1 column 6"},
      {R"({"NotifySleepDone":{}} x)", "trailing characters at line 1 column 24"},
      {"not json", "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    const auto result = updater::health_connector_messages::parse_notify_sleep_done(c.line);
    // A success is compared as the empty string, the same value that marks an accepted case.
    EXPECT_EQ(result ? std::string() : result.error().message(), c.error) << c.line;
  }
}

}  // namespace
