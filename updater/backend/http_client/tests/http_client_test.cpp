#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "hsm_security_lib/testing.h"
#include "sim/update_backend/update_backend.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/http_client/add_authentication_ext.h"
#include "updater/backend/http_client/send_async.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/plain_http_peer.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace hsm = hsm_security_lib::testing;
using updater::http_client::AddAuthenticationExt;
using updater::http_client::HttpClient;
using updater::http_client::Request;
using updater::http_client::cryptoapi::container_update_trustzone;
using updater::http_client::cryptoapi::third_party_trustzone;

// The PKI and HSM folder and the servers of every case, made once.
class Peers : public updater::backend_testing::BackendPki {
 public:
  Peers() {
    make("wildcard", {.issuer = "backend_root", .extendedKeyUsage = "serverAuth", .subjectAltNames = "DNS:*.edge.test"});
    make("expired", {.issuer = "backend_root", .extendedKeyUsage = "serverAuth", .subjectAltNames = "IP:127.0.0.1",
                     .notBeforeDays = -30, .notAfterDays = -1});
    backend12 = server("backend", "1.2");
    backend13 = server("backend", "1.3");
    registry = server("registry", "any", "none");
    wildcard = server("wildcard", "any", "optional");
    expired = server("expired", "any", "optional");
    backendOpen = server("backend", "any", "none");
    registry2 = server("registry", "any", "none");
    for (auto* s : {backend12.get(), backend13.get(), registry.get(), wildcard.get(), expired.get(), backendOpen.get(),
                    registry2.get()}) {
      s->setScript({{"manifest", {{"status", 200}, {"body", "list"}}}});
    }
  }
  void write(const std::string& item, const std::string& bytes) const { writeItem(item, bytes); }

  std::unique_ptr<sim::UpdateBackend> backend12, backend13, registry, wildcard, expired, backendOpen, registry2;
};

Peers* peers = nullptr;

class HttpClients : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    peers = new Peers();
  }
  static void TearDownTestSuite() {
    delete peers;
    peers = nullptr;
  }
  void SetUp() override {
    hsm::reset();
    setenv("HSM_STORE_DIR", peers->dir().path().c_str(), 1);
    api_ = cryptoapi_sys::FfiCryptoApi::create();
  }
  void TearDown() override { unsetenv("HSM_STORE_DIR"); }

  cryptoapi::CryptoApiStore store() const {
    return cryptoapi::CryptoApiStore(api_, "MOS", [](std::chrono::seconds) {});
  }
  HttpClient backendClient(std::vector<std::string> connectTo = {}) const {
    auto client = container_update_trustzone(settings_, store(), std::move(connectTo));
    if (!client) throw std::runtime_error(client.error().chain());
    return std::move(*client);
  }
  HttpClient registryClient() const {
    auto client = third_party_trustzone(settings_, store());
    if (!client) throw std::runtime_error(client.error().chain());
    return std::move(*client);
  }
  static Request get(const std::string& url) { return Request{"GET", url + "/vehicle/manifest?baseline=ab", {}, {}}; }

  updater::settings::Settings settings_{};
  std::shared_ptr<cryptoapi_sys::CryptoApi> api_;
};

TEST_F(HttpClients, BackendClientAuthenticatesWithTheHsmKeyOnEveryNewConnection) {
  for (auto* server : {peers->backend12.get(), peers->backend13.get()}) {
    SCOPED_TRACE(server->url());
    const auto client = backendClient();
    const auto before = server->requests().size();
    updater::log::CaptureLog log;
    hsm::reset();
    for (int i = 0; i < 2; ++i) {
      auto response = client.send(get(server->url()));
      ASSERT_TRUE(response) << response.error().chain() << server->output();
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "list");
    }
    EXPECT_EQ(hsm::calls(hsm::Function::SignWithoutHash), 2u);
    // OpenSSL hands over the 32-byte SHA-256 digest of the handshake.
    std::size_t digests = 0;
    for (const auto& text : log.texts(updater::log::Level::Debug)) {
      if (text.starts_with("Message to sign: ")) {
        EXPECT_EQ(text.size(), std::string("Message to sign: ").size() + 64);
        ++digests;
      }
    }
    EXPECT_EQ(digests, 2u);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), before + 2);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i]["client_subject"], "CN=vehicle-MOS,O=Edge Test");
      EXPECT_EQ(requests[i]["tls_version"], server == peers->backend12.get() ? "TLSv1.2" : "TLSv1.3");
      EXPECT_EQ(requests[i]["alpn"], "");
      EXPECT_EQ(requests[i]["version"], "HTTP/1.1");
      EXPECT_EQ(requests[i]["session_reused"], false);
      EXPECT_EQ(sim::headerOf(requests[i], "User-Agent"), "Updater/3.5.9 (zq-1.1)");
      EXPECT_EQ(sim::headerOf(requests[i], "Accept"), "*/*");
    }
    EXPECT_NE(requests[before]["connection"], requests[before + 1]["connection"]);
  }
}

TEST_F(HttpClients, EachZoneTrustsOnlyItsOwnHsmAnchors) {
  const auto backend = backendClient();
  const auto registry = registryClient();
  // SSL_CERT_FILE naming the other zone's root must change nothing.
  setenv("SSL_CERT_FILE", peers->file("bundle_root.cert.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", peers->dir().path().c_str(), 1);
  EXPECT_FALSE(backend.send(get(peers->registry->url())));
  EXPECT_TRUE(registry.send(get(peers->registry->url())));
  setenv("SSL_CERT_FILE", peers->file("backend_root.cert.pem").c_str(), 1);
  EXPECT_TRUE(backend.send(get(peers->backendOpen->url())));
  auto refused = registry.send(get(peers->backendOpen->url()));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("SSL peer certificate"), std::string::npos) << refused.error().message();
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
}

TEST_F(HttpClients, HostNamesAndValidityAreCheckedTheStandardWay) {
  const std::string port = std::to_string(peers->wildcard->port());
  const auto client = backendClient({"a.edge.test:" + port + ":127.0.0.1:" + port,
                                     "wrong.host.test:" + port + ":127.0.0.1:" + port});
  EXPECT_TRUE(client.send(get("https://a.edge.test:" + port)));
  auto wrongHost = client.send(get("https://wrong.host.test:" + port));
  ASSERT_FALSE(wrongHost);
  EXPECT_NE(wrongHost.error().message().find("SSL"), std::string::npos) << wrongHost.error().message();
  EXPECT_FALSE(client.send(get(peers->expired->url())));
}

TEST_F(HttpClients, BasicAuthenticationIsSentOnlyWhenConfigured) {
  const auto client = backendClient();
  auto& server = *peers->backend13;
  ASSERT_TRUE(client.send(AddAuthenticationExt::set_authentication(get(server.url()), std::nullopt)));
  EXPECT_FALSE(sim::hasHeader(server.requests().back(), "Authorization"));
  ASSERT_TRUE(client.send(AddAuthenticationExt::set_authentication(
      get(server.url()), updater::settings::Authentication{"user", "pass"})));
  EXPECT_EQ(sim::headerOf(server.requests().back(), "Authorization"), "Basic dXNlcjpwYXNz");
}

TEST_F(HttpClients, TheRegistryClientFollowsRedirectsToHttpsOnlyAndKeepsItsAuthorizationAtHome) {
  const auto client = registryClient();
  const auto redirect = [&](const std::string& location) {
    peers->registry->setScript(
        {{"manifest", {{"status", 307}, {"headers", nlohmann::json::array({nlohmann::json::array({"Location", location})})}}}});
  };
  redirect(peers->registry2->url() + "/vehicle/manifest?blob=1");
  auto response = client.send(get(peers->registry->url()).header("Authorization", "Bearer token-1", true));
  ASSERT_TRUE(response) << response.error().chain();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "list");
  EXPECT_EQ(sim::headerOf(peers->registry->requests().back(), "Authorization"), "Bearer token-1");
  EXPECT_EQ(peers->registry2->requests().back()["query"], "blob=1");
  EXPECT_FALSE(sim::hasHeader(peers->registry2->requests().back(), "Authorization"));

  redirect("http://127.0.0.1:" + std::to_string(peers->registry2->port()) + "/vehicle/manifest");
  EXPECT_FALSE(client.send(get(peers->registry->url())));
  peers->registry->setScript({{"manifest", {{"status", 200}, {"body", "list"}}}});
}

TEST_F(HttpClients, NeitherClientSendsAPlainHttpRequest) {
  const updater::backend_testing::PlainHttpPeer plain("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlist");
  for (const auto& client : {backendClient(), registryClient()}) {
    const auto response = client.send(get(plain.url()));
    ASSERT_FALSE(response);
    EXPECT_NE(response.error().message().find("Unsupported protocol"), std::string::npos) << response.error().message();
  }
  EXPECT_EQ(plain.requests(), std::vector<std::string>{});
}

TEST_F(HttpClients, TheOverallTimeOutEndsAStalledRequestAndHugeValuesAreClamped) {
  settings_.http.overall_timeout_secs = UINT64_MAX;
  settings_.http.connect_timeout = UINT64_MAX;
  EXPECT_TRUE(backendClient().send(get(peers->backend13->url())));

  settings_.http.overall_timeout_secs = 1;
  const auto client = backendClient();
  edge_testing::TakenLoopbackPort silent;  // accepts into its backlog and never answers
  const auto start = std::chrono::steady_clock::now();
  auto stalled = client.send(get("https://" + silent.endpoint()));
  ASSERT_FALSE(stalled);
  EXPECT_NE(stalled.error().message().find("Timeout"), std::string::npos) << stalled.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(HttpClients, SetUpFailuresCarryTheMessageTheProgramStopsWith) {
  updater::log::CaptureLog log;
  edge_testing::TempDir other("updhsm");
  setenv("HSM_STORE_DIR", other.path().c_str(), 1);
  const auto write = [&](const std::string& item, const std::string& bytes) {
    std::ofstream(other.file(item), std::ios::binary | std::ios::trunc) << bytes;
  };

  auto registry = third_party_trustzone(settings_, store());
  ASSERT_FALSE(registry);
  EXPECT_TRUE(registry.error().isFatal());
  EXPECT_EQ(registry.error().message(), "Unable to get Root Cert Bundle from cryptoapi");
  EXPECT_EQ(registry.error().chain(),
            "Unable to get Root Cert Bundle from cryptoapi: Error { message: \"The HSMSecurityLib call was not "
            "successful\" }");

  write("ROOT", "no certificate in here");
  EXPECT_EQ(container_update_trustzone(settings_, store()).error().message(),
            "No parsable ROOT Certificate could be read from cryptoapi. Cannot proceed without ROOT certificate");

  write("ROOT", peers->pem("backend_root"));
  write("MOS", "not a chain");
  auto backend = container_update_trustzone(settings_, store());
  ASSERT_FALSE(backend);
  EXPECT_TRUE(backend.error().isFatal());
  EXPECT_EQ(backend.error().message(), "Cannot proceed without ZARO Certificate");
  EXPECT_TRUE(
      log.contains("Unable to parse PEM ZARO Certificate Chain from Cryptoapi or empty List. Received\nnot a chain"));

  write("MOS", "-----BEGIN CERTIFICATE-----\nAAAA\n");
  EXPECT_EQ(container_update_trustzone(settings_, store()).error().message(), "Failed to read Client Certificate PEM");
}

TEST_F(HttpClients, AClientChainEmptiedAfterStartUpLeavesTheHandshakeWithoutCertificate) {
  updater::log::CaptureLog log;
  const auto client = backendClient();
  peers->write("MOS", "");
  auto response = client.send(get(peers->backend13->url()));
  peers->write("MOS", peers->clientChain());
  EXPECT_FALSE(response);
  EXPECT_TRUE(log.contains("Unable to parse PEM ZARO Certificate Chain from Cryptoapi. Received \"\""));
  EXPECT_EQ(hsm::calls(hsm::Function::SignWithoutHash), 0u);
}

}  // namespace

namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

TEST_F(HttpClients, AsyncRequestsRunOnThePoolAndResumeOnTheCallersExecutorAndStopWhenCancelled) {
  const auto client = backendClient();
  asio::io_context io;
  asio::thread_pool pool(2);
  std::thread::id resumedOn;
  bool answered = false;
  std::chrono::steady_clock::duration cancelledAfter{};
  edge_testing::TakenLoopbackPort silent;  // accepts into its backlog and never answers

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto response = co_await updater::http_client::send_async(client, get(peers->backend13->url()), pool);
        resumedOn = std::this_thread::get_id();
        answered = response.has_value() && response->status == 200;

        asio::steady_timer timer(io, std::chrono::milliseconds(200));
        const auto start = std::chrono::steady_clock::now();
        co_await (updater::http_client::send_async(client, get("https://" + silent.endpoint()), pool) ||
                  timer.async_wait(asio::use_awaitable));
        cancelledAfter = std::chrono::steady_clock::now() - start;
      },
      asio::detached);
  io.run();
  pool.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
  EXPECT_LT(cancelledAfter, std::chrono::seconds(3));
}

}  // namespace
