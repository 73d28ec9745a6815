#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "sim/update_backend/update_backend.h"
#include <unistd.h>

#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/http_client/client_builder.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/peers_suite.h"

namespace {

using updater::http_client::HttpClient;
using updater::http_client::Request;
using updater::http_client::cryptoapi::container_update_trustzone;
using updater::http_client::cryptoapi::third_party_trustzone;

// tinyproxy on a free loopback port that lets one user tunnel to the given ports.
class Tinyproxy {
 public:
  Tinyproxy(const std::string& user, const std::vector<int>& connectPorts) : port_(edge_testing::freeLoopbackPort()) {
    std::ofstream config(dir_.file("tinyproxy.conf"));
    config << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nLogLevel Info\n"
           << "BasicAuth " << user << " vexaloop\n";
    for (int port : connectPorts) config << "ConnectPort " << port << "\n";
    config.close();
    process_ = std::make_unique<edge_testing::ChildProcess>(
        "/usr/bin/tinyproxy", std::vector<std::string>{"-d", "-c", dir_.file("tinyproxy.conf")},
        std::map<std::string, std::string>{}, dir_.file("output"));
    if (!edge_testing::eventually([this] {
          const int fd = edge_testing::connectTo("127.0.0.1", port_);
          if (fd >= 0) ::close(fd);
          return fd >= 0;
        })) {
      throw std::runtime_error("tinyproxy did not start: " + edge_testing::readFile(dir_.file("output")));
    }
  }
  ~Tinyproxy() {
    process_->signal(SIGTERM);
    process_->waitForExit(std::chrono::seconds(5));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  edge_testing::TempDir dir_{"updproxy"};
  int port_;
  std::unique_ptr<edge_testing::ChildProcess> process_;
};

class Peers : public updater::backend_testing::BackendPki {
 public:
  Peers() : backend(server("backend")), registry(server("registry", "any", "none")) {
    for (auto* s : {backend.get(), registry.get()}) s->setScript({{"manifest", {{"status", 200}, {"body", "ok"}}}});
  }
  std::unique_ptr<sim::UpdateBackend> backend, registry;
};

class HttpProxy : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  void SetUp() override {
    PeersSuite::SetUp();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
  void TearDown() override { SetUp(); }

  void useProxy(const std::string& url) {
    settings_.http_proxy = updater::settings::ProxySettings{*updater::url::Url::parse(url), "vs-user", "dl-user"};
  }
  // (backend request passed, registry request passed), each built now.
  std::pair<updater::Result<updater::http_client::Response>, updater::Result<updater::http_client::Response>>
  sendBoth() const {
    const cryptoapi::CryptoApiStore store(api_, "MOS", [](std::chrono::seconds) {});
    auto backend = container_update_trustzone(settings_, store);
    auto registry = third_party_trustzone(settings_, store);
    if (!backend || !registry) throw std::runtime_error("clients not built");
    return {backend->send(get(peers().backend->url())), registry->send(get(peers().registry->url()))};
  }
  static Request get(const std::string& url) { return Request{"GET", url + "/vehicle/manifest?baseline=ab", {}, {}}; }

  updater::settings::Settings settings_{};
  std::shared_ptr<cryptoapi_sys::CryptoApi> api_ = cryptoapi_sys::FfiCryptoApi::create();
};

TEST_F(HttpProxy, EachClientPresentsItsOwnProxyUser) {
  const std::vector<int> ports{peers().backend->port(), peers().registry->port()};
  {
    Tinyproxy proxy("vs-user", ports);
    useProxy(proxy.url());
    auto [backend, registry] = sendBoth();
    EXPECT_TRUE(backend) << backend.error().chain();
    ASSERT_FALSE(registry);
    EXPECT_NE(registry.error().message().find("CONNECT tunnel failed"), std::string::npos) << registry.error().message();
  }
  {
    Tinyproxy proxy("dl-user", ports);
    useProxy(proxy.url());
    auto [backend, registry] = sendBoth();
    EXPECT_TRUE(registry) << registry.error().chain();
    ASSERT_FALSE(backend);
    EXPECT_NE(backend.error().message().find("CONNECT tunnel failed"), std::string::npos) << backend.error().message();
  }
}

TEST_F(HttpProxy, AProxyUrlThatIsNoHttpProxyStopsTheSetUp) {
  for (const std::string url : {"ftp://proxy.local:21", "proxy.local:3128"}) {
    SCOPED_TRACE(url);
    useProxy(url);
    auto builder = updater::http_client::default_client_builder(
        settings_.http_proxy, updater::http_client::proxy_username_update_server, settings_.http);
    ASSERT_FALSE(builder);
    EXPECT_TRUE(builder.error().isFatal());
    EXPECT_EQ(builder.error().message(), "Using proxy url failed.");
  }
}

TEST_F(HttpProxy, WithoutTheTableTheEnvironmentNamesTheProxyInEitherCase) {
  Tinyproxy proxy("vs-user", {peers().backend->port()});
  const std::string closed = "http://127.0.0.1:" + std::to_string(edge_testing::freeLoopbackPort());
  setenv("HTTPS_PROXY", closed.c_str(), 1);
  EXPECT_FALSE(sendBoth().first);
  setenv("https_proxy", ("http://vs-user:vexaloop@127.0.0.1:" + proxy.url().substr(proxy.url().rfind(':') + 1)).c_str(),
         1);
  auto backend = sendBoth().first;
  EXPECT_TRUE(backend) << backend.error().chain();
  setenv("no_proxy", "127.0.0.1", 1);
  unsetenv("https_proxy");
  EXPECT_TRUE(sendBoth().first);
}

TEST_F(HttpProxy, WithTheTableTheEnvironmentsNoProxyIsNotConsulted) {
  useProxy("http://127.0.0.1:" + std::to_string(edge_testing::freeLoopbackPort()));
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  auto [backend, registry] = sendBoth();
  EXPECT_FALSE(backend);
  EXPECT_FALSE(registry);
}

}  // namespace
