/*
 * Drives the report, current-modules, consistency and manifest HTTP clients against a simulated
 * backend over mutual TLS. It checks what each client puts on the wire and how it maps answers to
 * results. The fixture scripts the backend's answer to report requests and builds a fresh HTTP
 * client and BackendInfo for each call. Each client coroutine runs to completion on a private
 * io_context, and every client is handed the fixture's two-thread pool. The tests read the last
 * request the backend recorded as JSON and compare method, path, query, body and headers with
 * literals. A plain HTTP peer shows that non-https base URLs are refused before any byte is sent.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "sim/update_backend/update_backend.h"
#include "testing/free_port.h"
#include "testing/latin1.h"
#include "updater/backend/api/current_state/current_modules_http_client.h"
#include "updater/backend/api/deployments/manifest_http_client.h"
#include "updater/backend/api/report/report_http_client.h"
#include "updater/backend/api/validator/consistency_http_client.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/backend/testing/peers_suite.h"
#include "updater/backend/testing/plain_http_peer.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace asio = boost::asio;
using updater::Result;
using namespace updater::states::reconcile;
using updater::states::container_validator::ContainerCheckReport;

// PKI fixture whose single simulated server, named "backend", is built on construction and reached
// by the tests through peers().
class Peers : public updater::backend_testing::BackendPki {
 public:
  Peers() : backend(server("backend")) {}
  std::unique_ptr<sim::UpdateBackend> backend;
};

// The three report clients against the simulated backend (mutual TLS), whose
// base URL carries a path of its own.
class Reports : public updater::backend_testing::PeersSuite<Peers> {
 protected:
  // Every test starts with the backend answering report requests with status 200 and no body; a
  // test that needs another answer rescripts it before calling.
  void SetUp() override {
    PeersSuite::SetUp();
    peers().backend->setScript({{"reports", {{"status", 200}}}});
  }

  // The base URL carries its own path "/own/base" and query "x=1", yet the expected paths and
  // queries below contain neither, so each client keeps only scheme, host and port. The VIN "VIN
  // 17" holds a space to show percent-encoding, and the default credentials make the Basic header
  // appear for the clients that send it.
  updater::states::BackendInfo backend(std::optional<updater::settings::Authentication> auth =
                                           updater::settings::Authentication{"user", "pass"}) {
    auto [sender, receiver] =
        updater::runtime::makeWatch(*updater::url::Url::parse(peers().backend->url() + "/own/base?x=1"));
    return {receiver, "VIN 17", std::move(auth)};
  }
  // A new HTTP client per call, built from an FFI crypto API store and default settings; a build
  // failure is thrown, so the test errors instead of going on without a client.
  updater::http_client::HttpClient client() {
    auto api = cryptoapi_sys::FfiCryptoApi::create();
    const cryptoapi::CryptoApiStore store(api, "MOS", [](std::chrono::seconds) {});
    auto built = updater::http_client::cryptoapi::container_update_trustzone(updater::settings::Settings{}, store);
    if (!built) throw std::runtime_error(built.error().chain());
    return *built;
  }
  // io.run() returns only once the detached coroutine has finished, so result is set before it is
  // read, and call, captured by reference, stays alive for the whole coroutine.
  template <typename Call>
  Result<void> run(Call call) {
    asio::io_context io;
    std::optional<Result<void>> result;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await call(); }, asio::detached);
    io.run();
    return std::move(*result);
  }

  // Each helper builds its client afresh, so every call sees the backend's current script; "up/7"
  // keeps its slash in the expected path, while the other reports use "up-7".
  Result<void> progress(update_result::UpdateResult result) {
    const updater::api::report::ReportHttpClient reports(client(), backend(), "HASH 1", pool_);
    return run([&] { return reports.report_progress("up/7", result); });
  }
  Result<void> completion() {
    const updater::api::report::ReportHttpClient reports(client(), backend(), "HASH 1", pool_);
    return run([&] { return reports.report_completion("up-7"); });
  }
  // The baseline is given as b then a, but the expected body lists a before b, so the baseline is
  // serialised sorted by key; a version such as "1.2+3" arrives unescaped.
  Result<void> currentModules() {
    const updater::api::current_state::CurrentModulesHttpClient modules(client(), backend(), pool_);
    return run([&] {
      return modules.send_current_modules({"h1", {{"b", "2"}, {"a", "1"}}}, {{"nav", "1.2+3"}, {"radio", "4"}});
    });
  }
  Result<void> consistency(ContainerCheckReport report = {}) {
    const updater::api::validator::ConsistencyHttpClient check(client(), backend(), pool_);
    return run([&] { return check.report_check("up-7", report); });
  }
  // The JSON record of the most recent request the simulated backend received; it needs at least
  // one request to have been made.
  static nlohmann::json last() { return peers().backend->requests().back(); }
  // Folds a result into one comparable string: "success", or the whole error chain.
  static std::string message(const Result<void>& result) { return result ? "success" : result.error().chain(); }

  // Passed to every client the helpers build; as a fixture member it outlives each of those
  // clients.
  asio::thread_pool pool_{2};
};

// One table row per report call against the default 200 answer. "VIN 17" and "HASH 1" appear with
// %20 in both path and query. Completion has an empty body and so no Content-Type. Current modules
// is sent without Authorization even though the BackendInfo carries credentials.
TEST_F(Reports, EachReportGoesToItsResourceWithItsBodyAndHeaders) {
  updater::log::CaptureLog log;
  struct Case {
    const char* name;
    std::function<Result<void>()> send;
    const char* method;
    const char* path;
    const char* query;
    bool authorised;
    const char* body;
  };
  const Case cases[] = {
      {"progress", [&] { return progress({}); }, "POST", "/vehicle/report/update/up/7/progress", "vin=VIN%2017", true,
       R"({"overall_error":"","download_result":[],"install_result":[]})"},
      {"completion", [&] { return completion(); }, "POST", "/vehicle/report/update/up-7/completed",
       "vin=VIN%2017&baseline=HASH%201", true, ""},
      {"current modules", [&] { return currentModules(); }, "PUT", "/vehicle/devices/VIN%2017/currentModules", "",
       false,
       R"({"hash":"h1","baseline":{"a":"1","b":"2"},"modules":[{"name":"nav","version":"1.2+3"},{"name":"radio","version":"4"}]})"},
      {"consistency", [&] { return consistency(); }, "POST", "/vehicle/report/consistency/", "vin=VIN%2017", true,
       R"({"docker_check":{"missing":[],"alien":[]},"module_json_check":{"missing":[],"alien":[]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared for each case so the connection line below is checked for this request
    // alone.
    log.clear();
    ASSERT_EQ(message(c.send()), "success");
    const auto request = last();
    EXPECT_EQ(request["method"], c.method);
    EXPECT_EQ(request["path"], c.path);
    EXPECT_EQ(request["query"], c.query);
    EXPECT_EQ(request["body"], c.body);
    // Both the presence and the exact value of Authorization follow c.authorised, and no client
    // may send an Expect header.
    EXPECT_EQ(sim::headerOf(request, "Authorization"), c.authorised ? "Basic dXNlcjpwYXNz" : "");
    EXPECT_EQ(sim::hasHeader(request, "Authorization"), c.authorised);
    EXPECT_EQ(sim::headerOf(request, "Content-Type"), std::string(c.body).empty() ? "" : "application/json");
    EXPECT_FALSE(sim::hasHeader(request, "Expect"));
    // Only the progress and completion clients are expected to log the connection line.
    const bool logged = std::string(c.name) == "progress" || std::string(c.name) == "completion";
    EXPECT_EQ(log.contains("Connected Vantor to 127.0.0.1 on IP <unresolved> on port https"), logged);
  }
}

// A full UpdateResult is serialised with its list order kept. Each download or install result
// becomes {"Ok":null} or {"Err":message}, and each InstallType variant becomes an object keyed by
// its variant name.
TEST_F(Reports, ResultsAndTheConsistencyReportAreSentAsTheirJsonBytes) {
  const download::DownloadResult ok{"m", {"r", "p", "sha256:d"}, "1", "oci", {}};
  const download::DownloadResult failed{
      "n", {"r", "q", "sha256:e"}, "2", "oci", tl::unexpected(download::errors::DownloadError{"Hash error: \"x\""})};
  using update_result::InstallationResult;
  using update_result::InstallType;
  const update_result::UpdateResult result{
      "Failed \u00e9",
      {ok, failed},
      {InstallationResult{"a", InstallType::New{"i", "1"}, {}, "1", "i"},
       InstallationResult{"b", InstallType::Update{"i1", "1", "i2", "2"}, tl::unexpected(std::string("boom")), "2", "i2"},
       InstallationResult{"c", InstallType::Remove{"i", "1"}, {}, "1", "i"},
       InstallationResult{"d", InstallType::Skipped{"3"}, {}, "3", ""}}};
  ASSERT_EQ(message(progress(result)), "success");
  EXPECT_EQ(edge_testing::latin1Bytes(last()["body"]),
            std::string("{\"overall_error\":\"Failed \xc3\xa9\",\"download_result\":[")
                + R"({"module":"m","image":{"registry":"r","repository":"p","digest":"sha256:d"},"version":"1","downloader":"oci","result":{"Ok":null}},)"
                + R"({"module":"n","image":{"registry":"r","repository":"q","digest":"sha256:e"},"version":"2","downloader":"oci","result":{"Err":"Hash error: \"x\""}}],)"
                + R"("install_result":[{"module":"a","install_type":{"New":{"image":"i","version":"1"}},"result":{"Ok":null},"version":"1","image":"i"},)"
                + R"({"module":"b","install_type":{"Update":{"from_image":"i1","from_version":"1","to_image":"i2","to_version":"2"}},"result":{"Err":"boom"},"version":"2","image":"i2"},)"
                + R"({"module":"c","install_type":{"Remove":{"image":"i","version":"1"}},"result":{"Ok":null},"version":"1","image":"i"},)"
                + R"({"module":"d","install_type":{"Skipped":{"version":"3"}},"result":{"Ok":null},"version":"3","image":""}]})");

  // The report's first field, "not-sent", is absent from the expected body. Only the docker check
  // (name, image_id) and the module JSON check (name, version) go out, each with its missing and
  // alien lists.
  const ContainerCheckReport report{
      "not-sent", {{{"web", "abc"}}, {{"old", "def"}, {"x", "y"}}}, {{{"b", "1"}}, {{"c", "2"}}}};
  ASSERT_EQ(message(consistency(report)), "success");
  EXPECT_EQ(last()["body"],
            R"({"docker_check":{"missing":[{"name":"web","image_id":"abc"}],"alien":[{"name":"old","image_id":"def"},{"name":"x","image_id":"y"}]},)"
            R"("module_json_check":{"missing":[{"name":"b","version":"1"}],"alien":[{"name":"c","version":"2"}]}})");
}

// A 304 counts as success for the three report clients but as an error for current modules, whose
// message names the status and an empty request id. A 500 or 404 becomes an error naming the
// status and the full URL with its encoded query; the 500 body "down" does not appear in the
// message.
TEST_F(Reports, StatusesDecideSuccessPerReport) {
  const std::string base = peers().backend->url();
  peers().backend->setScript({{"reports", {{"status", 304}}}});
  EXPECT_EQ(message(progress({})), "success");
  EXPECT_EQ(message(completion()), "success");
  EXPECT_EQ(message(consistency()), "success");
  EXPECT_EQ(message(currentModules()),
            "Received error response when sending current modules with status '304 Not Modified' (Request ID: '')");

  peers().backend->setScript({{"reports", {{"status", 500}, {"body", "down"}}}});
  EXPECT_EQ(message(progress({})), "HTTP status server error (500 Internal Server Error) for url (" + base +
                                       "/vehicle/report/update/up/7/progress?vin=VIN%2017)");
  peers().backend->setScript({{"reports", {{"status", 404}}}});
  EXPECT_EQ(message(consistency()),
            "HTTP status client error (404 Not Found) for url (" + base + "/vehicle/report/consistency/?vin=VIN%2017)");
}

// With content type exactly application/problem+json, the title is quoted in the error with its
// escapes kept. Adding a charset parameter makes the answer a plain error response, and a missing
// request id shows as ''. A duplicate title fails at column 21, the colon after the second
// "title"; a missing title fails at column 12, the closing brace.
TEST_F(Reports, CurrentModulesErrorsNameStatusRequestIdAndProblem) {
  updater::log::CaptureLog log;
  struct Case {
    nlohmann::json answer;
    std::string message;
  };
  const std::string prefix = "Received problem json when sending current modules with status '400 Bad Request'";
  const Case cases[] = {
      {{{"status", 400}, {"content_type", "application/problem+json"}, {"request_id", "r-1"},
        {"body", R"({"title":"bad \"baseline\"","status":400})"}},
       prefix + " (Request ID: 'r-1'): \"bad \\\"baseline\\\"\""},
      {{{"status", 400}, {"content_type", "application/problem+json; charset=utf-8"}, {"request_id", "r-2"},
        {"body", R"({"title":"x"})"}},
       "Received error response when sending current modules with status '400 Bad Request' (Request ID: 'r-2')"},
      {{{"status", 400}, {"content_type", "application/problem+json"}, {"body", R"({"title":"x"})"}},
       prefix + " (Request ID: ''): \"x\""},
      {{{"status", 400}, {"content_type", "application/problem+json"}, {"request_id", "r-3"},
        {"body", R"({"title":"a","title":"b"})"}},
       prefix + " (Request ID: 'r-3'), but could not deserialize response body: duplicate field `title` at line 1 column 21"},
      {{{"status", 400}, {"content_type", "application/problem+json"}, {"request_id", "r-4"}, {"body", R"({"detail":1})"}},
       prefix + " (Request ID: 'r-4'), but could not deserialize response body: missing field `title` at line 1 column 12"},
  };
  for (const auto& c : cases) {
    peers().backend->setScript({{"reports", c.answer}});
    EXPECT_EQ(message(currentModules()), c.message) << c.answer.dump();
  }
  // A 2xx other than 200 also succeeds, and the request id is logged.
  peers().backend->setScript({{"reports", {{"status", 201}, {"request_id", "r-ok"}}}});
  EXPECT_EQ(message(currentModules()), "success");
  EXPECT_TRUE(log.contains("Received ok when sending current modules (Request ID 'r-ok')"));
}

TEST_F(Reports, TransportFailuresAreErrors) {
  // Nothing is expected to listen on a free loopback port, so the connection fails. The current
  // modules error wraps the transport cause, giving at least two messages in its chain, and
  // completion fails as well.
  const std::string url = "https://127.0.0.1:" + std::to_string(edge_testing::freeLoopbackPort());
  auto [sender, receiver] = updater::runtime::makeWatch(*updater::url::Url::parse(url));
  const updater::api::current_state::CurrentModulesHttpClient modules(client(), {receiver, "V", std::nullopt}, pool_);
  auto failed = run([&] { return modules.send_current_modules({}, {}); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Could not send current modules");
  EXPECT_GE(failed.error().messages().size(), 2u);
  const updater::api::report::ReportHttpClient reports(client(), {receiver, "V", std::nullopt}, "h", pool_);
  EXPECT_FALSE(run([&] { return reports.report_completion("u"); }));
}

// A base URL of another scheme than https is refused before anything is sent,
// as one that cannot be resolved is; the refusal is logged once per URL, not
// once per call. The peer would hand out an unsigned list to whoever asks.
TEST_F(Reports, EveryBackendClientRefusesABaseUrlThatIsNotHttps) {
  // The peer would answer with a well-formed list, so the checks rely on the peer recording no
  // request at all rather than on a failed reply.
  const std::string list = R"({"modules":[],"header":{"modules":{"hash":"h"}}})";
  const updater::backend_testing::PlainHttpPeer peer("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                     "Content-Length: " + std::to_string(list.size()) +
                                                     "\r\nConnection: close\r\n\r\n" + list);
  updater::log::CaptureLog log;
  auto [sender, receiver] = updater::runtime::makeWatch(*updater::url::Url::parse(peer.url() + "/base"));
  const updater::states::BackendInfo info{receiver, "V", updater::settings::Authentication{"user", "pass"}};
  const updater::api::deployments::ManifestHttpClient manifest(receiver, "/vehicle/manifest?baseline=h",
                                                               std::nullopt, client(), {}, false, pool_);
  const updater::api::report::ReportHttpClient reports(client(), info, "h", pool_);
  const updater::api::current_state::CurrentModulesHttpClient modules(client(), info, pool_);
  const updater::api::validator::ConsistencyHttpClient check(client(), info, pool_);
  // get_manifest has its own error type, and only its Other variant holds an updater::Error; that
  // error is unwrapped so all five cases compare through message().
  const auto manifestCall = [&]() -> Result<void> {
    asio::io_context io;
    std::optional<tl::expected<updater::states::DesiredState, updater::states::check::GetDeploymentsError>> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { got = co_await manifest.get_manifest(std::nullopt); },
                   asio::detached);
    io.run();
    if (*got) return {};
    const auto* other = got->error().get<updater::states::check::GetDeploymentsError::Other>();
    return tl::unexpected(other ? other->err : updater::Error("not Other"));
  };
  struct Case {
    const char* name;
    std::function<Result<void>()> send;
    std::string error;
  };
  const Case cases[] = {
      {"manifest", manifestCall, "Failed to build request"},
      {"progress", [&] { return run([&] { return reports.report_progress("u", {}); }); }, "Failed to build request"},
      {"completion", [&] { return run([&] { return reports.report_completion("u"); }); }, "Failed to build request"},
      {"current modules", [&] { return run([&] { return modules.send_current_modules({}, {}); }); },
       "Could not send current modules: Failed to build request"},
      {"consistency", [&] { return run([&] { return check.report_check("u", {}); }); }, "Failed to build request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Twice, as a retry policy would.
    EXPECT_EQ(message(c.send()), c.error);
    EXPECT_EQ(message(c.send()), c.error);
  }
  // Ten calls over five clients, yet nothing reached the peer and the refusal of this URL was
  // logged exactly once.
  EXPECT_EQ(peer.requests(), std::vector<std::string>{});
  const std::string refusal = "Refusing backend url '" + peer.url() + "/base': only https is accepted";
  EXPECT_EQ(log.count(refusal), 1u);

  // Each new URL is named once.
  ASSERT_TRUE(sender.send(*updater::url::Url::parse("HTTP://" + peer.hostPort() + "/other")));
  // The new URL reaches the clients through the shared watch receiver. The upper-case scheme is
  // still refused, and the log names the URL with the scheme in lower case, once for both calls.
  EXPECT_EQ(message(cases[1].send()), "Failed to build request");
  EXPECT_EQ(message(cases[4].send()), "Failed to build request");
  EXPECT_EQ(log.count("Refusing backend url 'http://" + peer.hostPort() + "/other': only https is accepted"), 1u);
  EXPECT_EQ(peer.requests(), std::vector<std::string>{});
}

}  // namespace
