/*
 * Checks the text of both connection lines by capturing records with CaptureLog. The internal line
 * is tried with literal IPv4 and IPv6 hosts, a default port, a resolved and an unresolvable name,
 * a scheme without a default port and an unparsable URL. The external line is checked for the
 * scheme in the port's place.
 */
#include <gtest/gtest.h>

#include <string>

#include "updater/common/connection_log/external_connection.h"
#include "updater/common/connection_log/internal_connection.h"
#include "updater/common/log/capture_log.h"

namespace {

using updater::log::CaptureLog;
using updater::log::Level;

// One internal call: the URL, whether the attempt succeeded, and the expected start of the line.
struct Case {
  const char* url;
  bool connected;
  std::string line;
};

TEST(ConnectionLog, InternalConnectionNamesHostAddressAndPort) {
  const Case cases[] = {
      {"http://127.0.0.1:8005", true, "Connected Vantor to 127.0.0.1 on IP 127.0.0.1 on port 8005"},
      {"http://[::1]:4712", false,
       "Connection attempt of Vantor to [::1] on IP ::1 on port 4712 not succeeded"},
      // No port given: the scheme's own.
      {"http://127.0.0.1/", true, "Connected Vantor to 127.0.0.1 on IP 127.0.0.1 on port 80"},
      {"http://localhost:50050", true, "Connected Vantor to localhost on IP "},
      {"http://no-such-host.invalid:8005", false,
       "Connection attempt of Vantor to no-such-host.invalid on IP unresolved on port unresolved not succeeded"},
      // A scheme without a default port and no port written: nothing to look up.
      {"grpc://127.0.0.1", true, "Connected Vantor to 127.0.0.1 on IP unresolved on port unresolved"},
      {"not a url", false, "Connection attempt of Vantor to unknown on IP unresolved on port unresolved not succeeded"},
  };
  for (const auto& c : cases) {
    // A fresh capture per case, so each call must yield exactly one record.
    CaptureLog capture;
    updater::logging::log_internal_connection(c.connected, c.url);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u) << c.url;
    EXPECT_EQ(records[0].target, "updater::logging");
    EXPECT_EQ(records[0].level, Level::Info);
    // Compared as a prefix, so a case with a resolved name need not fix the address.
    EXPECT_EQ(records[0].text.substr(0, c.line.size()), c.line) << c.url;
  }
}

TEST(ConnectionLog, LocalhostResolvesToALoopbackAddress) {
  CaptureLog capture;
  updater::logging::log_internal_connection(true, "http://localhost:50050");
  const auto text = capture.records().at(0).text;
  // Either loopback form passes, since which one getaddrinfo lists first depends on the system.
  EXPECT_TRUE(text.ends_with("on IP 127.0.0.1 on port 50050") || text.ends_with("on IP ::1 on port 50050")) << text;
}

TEST(ConnectionLog, ExternalConnectionPutsTheSchemeWhereThePortGoes) {
  CaptureLog capture;
  updater::logging::log_external_connection(true, "https://backend.example:8443/list");
  updater::logging::log_external_connection(false, "https://backend.example/list");
  // Without a host the line names it as the internal one does.
  updater::logging::log_external_connection(false, "unix:/run/podman/podman.sock");
  // An unparsable URL has no scheme either, so its line ends in "port " with nothing after it.
  updater::logging::log_external_connection(true, "not a url");
  EXPECT_EQ(capture.texts(Level::Info),
            (std::vector<std::string>{
                "Connected Vantor to backend.example on IP <unresolved> on port https",
                "Connection attempt of Vantor to backend.example on IP <unresolved> on port https not succeeded",
                "Connection attempt of Vantor to unknown on IP <unresolved> on port unix not succeeded",
                "Connected Vantor to unknown on IP <unresolved> on port "}));
}

}  // namespace
