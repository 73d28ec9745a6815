// For tests: the peers of the engine's reports, started once per test
// program: the simulated update backend (mutual TLS, with the test PKI as the
// HSM store) and the simulated deployd; and the engine's real clients of
// both.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "sim/deployd/deployd.h"
#include "sim/update_backend/update_backend.h"
#include "updater/backend/installer/installer.h"
#include "updater/backend/testing/backend_pki.h"
#include "updater/engine/states/container_validator/consistency_client.h"
#include "updater/engine/states/current_modules/current_modules_client.h"
#include "updater/engine/states/report/report_client.h"

namespace updater::completion_testing {

class ReportPeers : public backend_testing::BackendPki {
 public:
  // Points HSM_STORE_DIR at the PKI; the backend accepts every report.
  ReportPeers();

  sim::UpdateBackend& backend() { return *m_backend; }
  sim::Deployd& deployd() { return m_deployd; }

  // The backend's requests whose path ends with `suffix`, oldest first.
  std::vector<nlohmann::json> requestsEndingWith(const std::string& suffix) const;
  // Every report the backend should answer with this status from now on.
  void answerReports(int status);

  // The engine's clients of these peers; the baseline hash is "HASH 1", the
  // VIN "VIN1".
  std::shared_ptr<const states::report::ReportClient> reportClient(boost::asio::thread_pool& pool) const;
  std::shared_ptr<const states::current_modules::CurrentModulesClient> currentModulesClient(
      boost::asio::thread_pool& pool) const;
  std::shared_ptr<const states::container_validator::ConsistencyClient> consistencyClient(
      boost::asio::thread_pool& pool) const;
  // deployd's installer; another socket path gives an installer that cannot
  // reach it.
  std::shared_ptr<const installer::Installer> installer(boost::asio::thread_pool& pool,
                                                        const std::string& socket = "") const;

 private:
  std::unique_ptr<sim::UpdateBackend> m_backend;
  sim::Deployd m_deployd;
};

}  // namespace updater::completion_testing
