/*
 * Peers for completion-task tests: a simulated backend that records requests and answers report
 * calls with a scripted status, and factories for real HTTP clients and an installer against the
 * simulated peers. Each client gets its own trust-zone HTTP client and a backend info pointing at
 * the simulated backend's URL.
 */
#include "updater/engine/states/reconcile/completion_tasks/testing/report_peers.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "updater/backend/api/current_state/current_modules_http_client.h"
#include "updater/backend/api/report/report_http_client.h"
#include "updater/backend/api/validator/consistency_http_client.h"
#include "updater/backend/cryptoapi/crypto_api_store.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/installer/corvane.h"
#include "updater/backend/installer/local_corvane_connector.h"
#include "updater/common/url/url.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/settings/settings.h"
#include "updater/engine/states/backend_info.h"

namespace updater::completion_testing {

namespace {

// Builds an HTTP client from default settings and a crypto store. A build error is thrown as
// runtime_error with its error chain, so the test fails during setup.
http_client::HttpClient backendClient() {
  auto api = cryptoapi_sys::FfiCryptoApi::create();
  // The callback ignores the duration it is passed.
  const ::cryptoapi::CryptoApiStore store(api, "MOS", [](std::chrono::seconds) {});
  auto built = http_client::cryptoapi::container_update_trustzone(settings::Settings{}, store);
  if (!built) throw std::runtime_error(built.error().chain());
  return *built;
}

}  // namespace

// HSM_STORE_DIR is set to the fixture's directory, overwriting any existing value, before any
// client is built. Report requests are answered with 200 until a test changes it.
ReportPeers::ReportPeers() : m_backend(server("backend")) {
  ::setenv("HSM_STORE_DIR", dir().path().c_str(), 1);
  answerReports(200);
}

// Keeps the recorded requests whose "path" string ends with the suffix, in the order requests()
// yields them. Each request must hold "path" as a string.
std::vector<nlohmann::json> ReportPeers::requestsEndingWith(const std::string& suffix) const {
  std::vector<nlohmann::json> found;
  for (auto& request : m_backend->requests()) {
    if (request["path"].get<std::string>().ends_with(suffix)) found.push_back(std::move(request));
  }
  return found;
}

// Scripts the status that the backend returns for report requests.
void ReportPeers::answerReports(int status) { m_backend->setScript({{"reports", {{"status", status}}}}); }

namespace {
states::BackendInfo backendInfo(const sim::UpdateBackend& backend) {
  // The watch sender is dropped on return, so the receiver keeps the parsed URL and sees no later
  // change. The backend URL must parse, because the result is dereferenced directly.
  auto [sender, receiver] = runtime::makeWatch(*url::Url::parse(backend.url()));
  return {receiver, "VIN1", std::nullopt};
}
}  // namespace

std::shared_ptr<const states::report::ReportClient> ReportPeers::reportClient(boost::asio::thread_pool& pool) const {
  return std::make_shared<api::report::ReportHttpClient>(backendClient(), backendInfo(*m_backend), "HASH 1", pool);
}

std::shared_ptr<const states::current_modules::CurrentModulesClient> ReportPeers::currentModulesClient(
    boost::asio::thread_pool& pool) const {
  return std::make_shared<api::current_state::CurrentModulesHttpClient>(backendClient(), backendInfo(*m_backend),
                                                                        pool);
}

std::shared_ptr<const states::container_validator::ConsistencyClient> ReportPeers::consistencyClient(
    boost::asio::thread_pool& pool) const {
  return std::make_shared<api::validator::ConsistencyHttpClient>(backendClient(), backendInfo(*m_backend), pool);
}

// An empty socket selects the simulated deployd's socket path; any other value is used as given.
std::shared_ptr<const installer::Installer> ReportPeers::installer(boost::asio::thread_pool& pool,
                                                                   const std::string& socket) const {
  return std::make_shared<installer::corvane::Corvane>(std::make_shared<installer::corvane::LocalCorvaneConnector>(
      socket.empty() ? m_deployd.socketPath() : socket, pool));
}

}  // namespace updater::completion_testing
