// The token step and the pinned manifest against a scripted HTTPS server:
// what a real registry never sends (challenges in other forms, a manifest
// that does not match its digest).
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <fstream>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/script_files.h"
#include "testing/temp_dir.h"
#include "updater/backend/downloader/oci/download_helpers.h"
#include "updater/backend/downloader/oci/oci_downloader.h"
#include "updater/backend/encoding/base64.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/plain_http_peer.h"
#include "updater/backend/testing/registry_client.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace asio = boost::asio;
using downloader::errors::Error;
namespace dl = downloader::oci::download;

// Builds one scripted reply as the server reads it: status, headers, and the body in base64.
// Content-Length is always appended from the body's byte count. For example,
// R"({"access_token":"tok"})" is 22 bytes, so it gets "22". Callers pass headers as {{name,
// value}} pairs, which nlohmann turns into an array of two-element arrays.
nlohmann::json answer(long status, nlohmann::json headers = nlohmann::json::array(), const std::string& body = "") {
  headers.push_back({"Content-Length", std::to_string(body.size())});
  return {{"status", status}, {"headers", headers}, {"body_b64", updater::encoding::encode_base64(body)}};
}

// One scripted HTTPS server serves the whole suite. Each load rewrites script.json with the
// answers it wants in order. The server appends every request it gets to requests.jsonl, so the
// record grows across loads and tests.
class ScriptedRegistry : public ::testing::Test {
 protected:
  // The script starts as an empty array so the server has a readable file before the first load.
  // The server picks its port and writes it to the port file. This polls that file for up to 20 s,
  // and a failed ASSERT only returns from this function.
  static void SetUpTestSuite() {
    pki_ = new updater::backend_testing::BackendPki();
    dir_ = new edge_testing::TempDir("ocichal");
    edge_testing::writeFileAtomically(dir_->file("script.json"), "[]");
    server_ = new edge_testing::ChildProcess(
        SCRIPTED_HTTPS_SERVER,
        {"--cert", pki_->file("registry.cert.pem"), "--key", pki_->file("registry.key.pem"), "--port-file",
         dir_->file("port"), "--script", dir_->file("script.json"), "--record", dir_->file("requests.jsonl")},
        {}, dir_->file("output"));
    ASSERT_TRUE(edge_testing::eventually([] { return std::ifstream(dir_->file("port")) >> port_ ? true : false; },
                                         std::chrono::seconds(20)));
  }
  // The server is stopped and waited for before its directory and certificates are deleted,
  // because it was started on their files.
  static void TearDownTestSuite() {
    server_->signal(SIGTERM);
    server_->waitForExit(std::chrono::seconds(5));
    delete server_;
    delete dir_;
    delete pki_;
  }

  // Loopback plus the port the server wrote, used both as the registry host and inside expected
  // URLs.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // Loads an image whose requests get the scripted answers in order.
  std::string load(const nlohmann::json& answers, const std::string& repoDigest) {
    // A last answer that differs per load makes every script new to the
    // server, which then starts its count of connections anew.
    nlohmann::json script = answers;
    script.push_back({{"status", 404}, {"load", ++loads_}});
    edge_testing::writeFileAtomically(dir_->file("script.json"), script.dump());
    ::setenv("HSM_STORE_DIR", pki_->dir().path().c_str(), 1);
    const auto client = updater::backend_testing::registryClient();
    // Two threads for the downloader's blocking file work. The pool is joined after io.run(), so
    // no job outlives the downloader or the work directory.
    asio::thread_pool pool(2);
    const edge_testing::TempDir work("ocimod");
    // The host is the scripted server, the repository "test/img" appears in every expected path,
    // and repoDigest is the digest the manifest is pinned to.
    const downloader::oci::OciDownloadItem item{"web", "1", host(), "test/img", repoDigest, {"", "u", "p"}, "img"};
    // The container engine is null; every case in this file ends at the token, manifest or config
    // step.
    dl::OCIDownloader downloader(item, work.path(), {client, nullptr, &pool});
    asio::io_context io;
    std::optional<tl::expected<void, Error>> result;
    // result stays empty until the coroutine finishes. io.run() returns only once it has, so the
    // dereference below sees a value.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await downloader.load_oci_image(); },
                   asio::detached);
    io.run();
    pool.join();
    // The tests compare either "Ok" or the error's display text.
    return *result ? "Ok" : (*result).error().display();
  }
  // The headers of one recorded request, name -> value.
  std::map<std::string, std::string> requestHeaders(std::size_t index) const {
    std::map<std::string, std::string> headers;
    const auto lines = edge_testing::readLines(dir_->file("requests.jsonl"));
    if (index < lines.size()) {
      const auto request = nlohmann::json::parse(lines[index]);
      for (const auto& header : request["headers"]) headers[header[0]] = header[1];
    }
    return headers;
  }
  // The request lines of every request recorded since the suite started, not just the last load's.
  // That is why tests index from the end or from a count taken before the load.
  std::vector<std::string> requestLines() const {
    std::vector<std::string> lines;
    for (const auto& line : edge_testing::readLines(dir_->file("requests.jsonl"))) {
      lines.push_back(nlohmann::json::parse(line)["line"]);
    }
    return lines;
  }

  // Static so that one server, one PKI and one directory serve all tests in the suite.
  static updater::backend_testing::BackendPki* pki_;
  static edge_testing::TempDir* dir_;
  static edge_testing::ChildProcess* server_;
  static int port_;
  static int loads_;
};

updater::backend_testing::BackendPki* ScriptedRegistry::pki_ = nullptr;
edge_testing::TempDir* ScriptedRegistry::dir_ = nullptr;
edge_testing::ChildProcess* ScriptedRegistry::server_ = nullptr;
int ScriptedRegistry::port_ = 0;
int ScriptedRegistry::loads_ = 0;

// Each case scripts only the answer to the unauthenticated probe, so every failure comes from the
// token step.
TEST_F(ScriptedRegistry, ChallengeFormsAndTheirFailures) {
  const std::string digest = "sha256:" + dl::sha256_hex("a manifest");
  const std::string url = "https://" + host() + "/v2/test/img/manifests/" + digest;
  const std::string realm = "https://" + host() + "/token";
  const auto challenge = [](const std::string& value) {
    return answer(401, nlohmann::json::array({{"WWW-Authenticate", value}}));
  };
  struct Case {
    const char* name;
    nlohmann::json probe;
    std::string result;
  };
  // A 200 on the probe is not taken as "no auth needed": it is reported as an authentication
  // failure naming the manifest URL.
  const std::vector<Case> cases{
      {"served without authentication", answer(200),
       "Authentication failed: Could not get Access Token for " + url + ". Probably invalid credentials for pull"},
      {"no challenge", answer(401), "Unexpected error: no WWW_AUTHENTICATE Header in 401 response"},
      {"not bearer", challenge("Basic realm=\"x\""), "Unexpected error: No Bearer found in authenticate header"},
      {"no realm nor scope", challenge("Bearer service=\"s\""), "Unexpected error: no realm could be determined"},
      {"no service", challenge("Bearer realm=\"" + realm + "\",scope=\"x\""),
       "Unexpected error: no service could be determined"},
      {"no scope", challenge("Bearer realm=\"" + realm + "\",service=\"s\""),
       "Unexpected error: no scope could be determined"},
      {"realm not a URL", challenge("Bearer realm=\"no url\",service=\"s\",scope=\"x\""), "Request error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string result = load(nlohmann::json::array({c.probe}), digest);
    // An expected text ending in ": " is matched as a prefix, because the request error's detail
    // after it is not fixed.
    if (c.result.ends_with(": ")) {
      EXPECT_TRUE(result.starts_with(c.result)) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
  }
  // The probe carries no credentials.
  EXPECT_EQ(requestLines().front(), "HEAD /v2/test/img/manifests/" + digest + " HTTP/1.1");
}

// The challenge has surrounding spaces, a space before a comma, and upper-case scheme, keys and
// values. The logged tuple shows realm, service and scope all lower-cased, with the scope cut from
// "pull,push" to "pull". The manifest then gets a 404 so the load stops right after the
// authenticated GET.
TEST_F(ScriptedRegistry, CapitalChallengeIsUsedInLowerCaseAndAQuotedScopeKeepsItsFirstAction) {
  const updater::log::CaptureLog log;
  const std::string manifest = R"({"schemaVersion":2,"config":{"mediaType":"c","digest":"sha256:)" +
                               std::string(64, 'c') + R"(","size":1},"layers":[]})";
  const std::string digest = "sha256:" + dl::sha256_hex(manifest);
  const nlohmann::json token = answer(200, nlohmann::json::array(), R"({"access_token":"tok"})");
  const std::string challenge = "  BEARER REALM=\"HTTPS://" + host() +
                                "/TOKEN\" , SERVICE=\"Reg\",SCOPE=\"repository:Test/Img:pull,push\"  ";
  const std::string result =
      load(nlohmann::json::array({answer(401, {{"WWW-Authenticate", challenge}}), token, answer(404)}), digest);
  EXPECT_TRUE(result.starts_with("Request error: HTTP status client error (404 Not Found)")) << result;
  EXPECT_TRUE(log.contains("(\"https://" + host() + "/token\", \"reg\", \"repository:test/img:pull\")"));
  const auto lines = requestLines();
  ASSERT_GE(lines.size(), 3u);
  // From the end, the record reads: probe, token POST, manifest GET. That is why the probe sits at
  // size - 3, checked below for having no Authorization header.
  EXPECT_EQ(lines[lines.size() - 2], "POST /token HTTP/1.1");
  // The manifest is asked for in the Docker v2 form, with the bearer token.
  EXPECT_EQ(lines.back(), "GET /v2/test/img/manifests/" + digest + " HTTP/1.1");
  const auto headers = requestHeaders(lines.size() - 1);
  EXPECT_EQ(headers.at("Accept"), "application/vnd.docker.distribution.manifest.v2+json");
  EXPECT_EQ(headers.at("Authorization"), "Bearer tok");
  EXPECT_EQ(requestHeaders(lines.size() - 3).count("Authorization"), 0u);
}

// The pin is checked before the config digest is. "sha256:../../x" passes the pin, since the
// manifest hashes to it, and still fails as not being a sha256 digest. A token answer that names
// the field "token" instead of "access_token" fails with the parser's message.
TEST_F(ScriptedRegistry, ManifestMustHashToThePinnedDigestAndTokenAnswersAreRead) {
  const std::string manifest = R"({"schemaVersion":2,"config":{"mediaType":"c","digest":"sha256:../../x","size":1},)"
                               R"("layers":[]})";
  const nlohmann::json probe =
      answer(401, {{"WWW-Authenticate", "Bearer realm=\"https://" + host() + "/token\",service=\"s\",scope=\"x\""}});
  const nlohmann::json token = answer(200, nlohmann::json::array(), R"({"access_token":"tok"})");
  const nlohmann::json served = answer(200, nlohmann::json::array(), manifest);
  struct Case {
    const char* name;
    nlohmann::json answers;
    std::string digest;
    std::string result;
  };
  const std::vector<Case> cases{
      {"other bytes than pinned", {probe, token, served}, "sha256:" + dl::sha256_hex("other"),
       "Hash error: manifest digest mismatch"},
      {"pinned, but a config digest that would climb out", {probe, token, served},
       "sha256:" + dl::sha256_hex(manifest), "Hash error: config digest is not a sha256 digest: \"sha256:../../x\""},
      {"token answer without access_token",
       {probe, answer(200, nlohmann::json::array(), R"({"token":"tok"})")}, "sha256:" + dl::sha256_hex(manifest),
       "Unexpected error: missing field `access_token` at line 1 column 15"},
      {"token refused", {probe, answer(403)}, "sha256:" + dl::sha256_hex(manifest),
       "Authentication failed: Failed to retrieve access token from \"https://" + host() + "/token\": 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(load(c.answers, c.digest), c.result);
  }
}

// The token request carries the registry password: a realm that is not https
// gets nothing.
TEST_F(ScriptedRegistry, TheTokenRealmMustBeHttps) {
  const std::string digest = "sha256:" + dl::sha256_hex("a manifest");
  // A plain-HTTP peer that would hand out a token. The final check that it received no request
  // shows the realm check runs before any connection is made.
  const updater::backend_testing::PlainHttpPeer plain(
      "HTTP/1.1 200 OK\r\nContent-Length: 22\r\nConnection: close\r\n\r\n{\"access_token\":\"tok\"}");
  const nlohmann::json token = answer(200, nlohmann::json::array(), R"({"access_token":"tok"})");
  struct Case {
    std::string realm;
    std::string result;
    // Empty when the realm is refused: nothing follows the probe.
    std::vector<std::string> requests;  // at the scripted registry after the probe
  };
  const std::vector<Case> cases{
      {plain.url() + "/token",
       "Authentication failed: The token realm \"" + plain.url() + "/token\" is not https", {}},
      {"ftp://" + host() + "/token", "Authentication failed: The token realm \"ftp://" + host() + "/token\" is not https",
       {}},
      {"https://" + host() + "/token", "Request error: HTTP status client error (404 Not Found)",
       {"POST /token HTTP/1.1", "GET /v2/test/img/manifests/" + digest + " HTTP/1.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.realm);
    // Counted before the load, so +1 past it skips this load's probe and leaves only the requests
    // made after it.
    const auto before = requestLines().size();
    const nlohmann::json probe =
        answer(401, {{"WWW-Authenticate", "Bearer realm=\"" + c.realm + "\",service=\"s\",scope=\"x\""}});
    const std::string result = load(nlohmann::json::array({probe, token, answer(404)}), digest);
    // Compared as a prefix, since the 404 error can carry more text after the status.
    EXPECT_EQ(result.substr(0, c.result.size()), c.result) << result;
    const auto lines = requestLines();
    ASSERT_GT(lines.size(), before);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before) + 1, lines.end()),
              c.requests);
  }
  EXPECT_EQ(plain.requests(), std::vector<std::string>{});
}

}  // namespace
