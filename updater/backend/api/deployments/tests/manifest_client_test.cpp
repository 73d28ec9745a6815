#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "sim/update_backend/update_backend.h"
#include "testing/child_process.h"
#include "testing/free_port.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"
#include "updater/backend/api/deployments/manifest_http_client.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace asio = boost::asio;
using updater::api::deployments::ManifestHttpClient;
using updater::states::check::GetDeploymentsError;
using Result = tl::expected<updater::states::DesiredState, GetDeploymentsError>;

const std::string kList =
    R"({"modules":[)"
    R"({"name":"a","version":"1.2.3+4","downloader":{"Oci":{"registry":"registry/repository@sha256:aa",)"
    R"("credentials":{"server":"registry","username":"u","password":"secret-pw"},"imageId":"sha256:ia"}},)"
    R"("installer":{"corVane":{"additionalProperties":{"env":{"K":"v"},"portBindings":[)"
    R"({"containerPort":80,"hostPort":8080,"protocol":"tcp"}]}}}},)"
    R"({"name":"b","version":"2","downloader":{"Oci":{"registry":"r2/p/q@sha256:bb",)"
    R"("credentials":{"server":"r2","username":"u2","password":"p2"},"imageId":"sha256:ib"}},)"
    R"("installer":{"corVane":{"startupOrder":7}}}],"header":{"modules":{"hash":"h1"}}})";

// The backend zone's root also roots the signed lists.
class Peers : public updater::backend_testing::BackendPki {
 public:
  Peers() : backend(server("backend")) {
    make("signer", {.issuer = "backend_root", .keyUsage = "digitalSignature", .extendedKeyUsage = "codeSigning"});
  }
  nlohmann::json signedList(const std::string& claims) const {
    return {{"key", file("signer.key.pem")}, {"x5c", {file("signer.cert.pem")}}, {"payload_text", claims}};
  }
  std::unique_ptr<sim::UpdateBackend> backend;
};

class ManifestClient : public updater::backend_testing::PeersSuite<Peers> {
 protected:

  Result get(const std::string& baseUrl, std::optional<std::string> eTag = std::nullopt,
             std::optional<updater::settings::Authentication> auth = std::nullopt) {
    auto api = cryptoapi_sys::FfiCryptoApi::create();
    const cryptoapi::CryptoApiStore store(api, "MOS", [](std::chrono::seconds) {});
    auto client = updater::http_client::cryptoapi::container_update_trustzone(updater::settings::Settings{}, store);
    if (!client) throw std::runtime_error(client.error().chain());
    auto [sender, receiver] = updater::runtime::makeWatch(*updater::url::Url::parse(baseUrl));
    const ManifestHttpClient manifest(receiver, "/vehicle/manifest?baseline=abc", auth, *client,
                                      edge_testing::readBytes(peers().file("backend_root.cert.der")), false, pool_);
    asio::io_context io;
    std::optional<Result> result;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await manifest.get_manifest(eTag); }, asio::detached);
    io.run();
    return std::move(*result);
  }
  static std::string otherText(const Result& result) {
    const auto* other = result ? nullptr : result.error().get<GetDeploymentsError::Other>();
    return other ? other->err.chain() : "not Other";
  }

  asio::thread_pool pool_{2};
};

TEST_F(ManifestClient, APlainListBecomesTheDesiredStateWithEveryModuleField) {
  updater::log::CaptureLog log;
  peers().backend->setScript({{"manifest", {{"status", 200}, {"content_type", "application/json"}, {"body", kList},
                                           {"update_id", "u-17"}, {"etag", "\"e1\""}}}});
  auto state = get(peers().backend->url() + "/some/base/path?x=1", std::nullopt,
                   updater::settings::Authentication{"user", "pass"});
  ASSERT_TRUE(state) << state.error().toString();
  const auto request = peers().backend->requests().back();
  EXPECT_EQ(request["path"], "/vehicle/manifest");
  EXPECT_EQ(request["query"], "baseline=abc");
  EXPECT_EQ(sim::headerOf(request, "Authorization"), "Basic dXNlcjpwYXNz");
  EXPECT_FALSE(sim::hasHeader(request, "If-None-Match"));

  EXPECT_EQ(state->update_id, "u-17");
  EXPECT_EQ(state->e_tag, "\"e1\"");
  ASSERT_EQ(state->modules.size(), 2u);
  const auto& a = state->modules[0];
  EXPECT_EQ(a.name, "a");
  EXPECT_EQ(a.import_image_ref, "registry/repository:1.2.3-RP-4");
  EXPECT_EQ(a.image_id, "sha256:ia");
  EXPECT_EQ(a.startup_order, 1u);
  EXPECT_EQ(a.download_ref.image_ref, (updater::states::RepoImageRef{"registry", "repository", "sha256:aa"}));
  EXPECT_EQ(a.download_ref.credentials, (updater::states::OciCredentials{"registry", "u", "secret-pw"}));
  ASSERT_TRUE(a.parameters);
  EXPECT_EQ(a.parameters->env, (std::vector<std::pair<std::string, std::string>>{{"K", "v"}}));
  EXPECT_EQ(a.parameters->port_bindings,
            (std::vector<updater::states::PortMapping>{{80, 8080, std::nullopt, updater::states::Protocol::Tcp}}));
  EXPECT_EQ(state->modules[1].startup_order, 7u);
  EXPECT_FALSE(state->modules[1].parameters);

  EXPECT_TRUE(log.contains("Loading update manifest from server: " + peers().backend->url() +
                           "/vehicle/manifest?baseline=abc"));
  EXPECT_TRUE(log.contains("Connected Vantor to 127.0.0.1 on IP <unresolved> on port https"));
  EXPECT_TRUE(log.contains(", password: ******* )"));
  for (const auto& record : log.records()) EXPECT_EQ(record.text.find("secret-pw"), std::string::npos) << record.text;
}

TEST_F(ManifestClient, AnswersOtherThanAListGiveTheirErrorKinds) {
  auto& backend = *peers().backend;
  backend.setScript({{"manifest", {{"status", 200}, {"content_type", "application/json"}, {"body", kList},
                                   {"etag", "\"e1\""}}}});
  EXPECT_TRUE(get(backend.url(), "\"e1\"").error().get<GetDeploymentsError::NotModified>());
  EXPECT_EQ(sim::headerOf(backend.requests().back(), "If-None-Match"), "\"e1\"");

  backend.setScript({{"manifest", {{"status", 304}, {"body", "ignored"}}}});
  EXPECT_TRUE(get(backend.url()).error().get<GetDeploymentsError::NotModified>());

  backend.setScript({{"manifest", {{"status", 200}, {"content_type", "text/plain"}, {"body", kList}}}});
  EXPECT_EQ(otherText(get(backend.url())), "unsupported content-type text/plain");

  backend.setScript({{"manifest", {{"status", 500}, {"body", "backend down"}}}});
  const std::string failure = otherText(get(backend.url()));
  EXPECT_TRUE(failure.starts_with("Server responded with unsuccessful status:\nSimpleResponse { status: 500,"))
      << failure;
  EXPECT_NE(failure.find("body: \"backend down\""), std::string::npos);

  backend.setScript({{"manifest", {{"status", 200}, {"content_type", "application/json"}, {"body", kList},
                                   {"headers", nlohmann::json::array({nlohmann::json::array({"ETag", "\"\u00ff\""})})}}}});
  EXPECT_EQ(otherText(get(backend.url())), "invalid Etag returned in response");

  backend.setScript({{"manifest", {{"status", 200}, {"content_type", "application/json"}, {"body", kList},
                                   {"update_id", "caf\u00e9"}}}});
  auto dropped = get(backend.url());
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->update_id, "");

  backend.setScript({{"manifest", {{"status", 200}, {"content_type", "application/json"}, {"body", "{}"},
                                   {"update_id", "u-9"}}}});
  auto unreadable = get(backend.url());
  const auto* parsing = unreadable ? nullptr : unreadable.error().get<GetDeploymentsError::ParsingFailed>();
  ASSERT_NE(parsing, nullptr);
  EXPECT_EQ(parsing->update_id, "u-9");
  EXPECT_EQ(parsing->err.chain(), "Failed to parse UpdateList: missing field `modules` at line 1 column 2");
}

TEST_F(ManifestClient, AClosedPortIsAnOtherErrorAndAFailedConnectionLine) {
  updater::log::CaptureLog log;
  const std::string url = "https://127.0.0.1:" + std::to_string(edge_testing::freeLoopbackPort());
  EXPECT_NE(otherText(get(url)), "not Other");
  EXPECT_TRUE(log.contains("Connection attempt of Vantor to 127.0.0.1 on IP <unresolved> on port https not succeeded"));
}

TEST_F(ManifestClient, SignedListsAreVerifiedAgainstTheHsmRoot) {
  auto& backend = *peers().backend;
  for (const auto& contentType : {nlohmann::json("application/vora"), nlohmann::json()}) {
    nlohmann::json answer{{"status", 200}, {"signed", peers().signedList(kList)}};
    if (!contentType.is_null()) answer["content_type"] = contentType;
    backend.setScript({{"manifest", answer}});
    auto state = get(backend.url());
    ASSERT_TRUE(state) << state.error().toString();
    EXPECT_EQ(state->modules.size(), 2u);
  }
  auto forged = peers().signedList(kList);
  forged["tamper"] = true;
  backend.setScript({{"manifest", {{"status", 200}, {"content_type", "application/vora"}, {"signed", forged},
                                   {"update_id", "u-3"}}}});
  auto refused = get(backend.url());
  const auto* parsing = refused ? nullptr : refused.error().get<GetDeploymentsError::ParsingFailed>();
  ASSERT_NE(parsing, nullptr);
  EXPECT_EQ(parsing->update_id, "u-3");
  EXPECT_EQ(parsing->err.chain(), "Failed to decode vora: JWS error: InvalidSignature");
}

}  // namespace
