// The install step: warns the health connector about the modules that are
// about to change, builds every desired module's create options and has the
// installer write the complete module deployment to deployd. One attempt per
// call; the reconciliation repeats it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <tl/expected.hpp>

#include "updater/backend/installer/installer.h"
#include "updater/common/error/error.h"
#include "updater/engine/states/reconcile/install/notify_sleep/notify_sleep.h"
#include "updater/engine/states/reconcile/update_result/update_result.h"
#include "updater/engine/states/update.h"

namespace updater::states::reconcile::install {

class Install {
 public:
  static constexpr const char* kDefaultHostsFile = "/etc/hosts";

  // hostsFile and knownHosts: the settings of table add_hosts. The pool runs
  // the hosts file's read.
  Install(std::shared_ptr<const installer::Installer> installer, std::string hostsFile,
          std::vector<std::string> knownHosts, notify_sleep::NotifySleepEndpoint notifySleep,
          boost::asio::thread_pool& blockingPool);

  using Outcome = tl::expected<update_result::UpdateResult, update_result::UpdateResult>;

  // Success and failure both carry the attempt's result. The update is copied
  // before the first wait.
  boost::asio::awaitable<Outcome> execute_install_state(const context::Update& update) const;

  boost::asio::awaitable<Result<std::vector<update_result::InstallationResult>>> execute(
      const context::Update& update) const;

 private:
  std::shared_ptr<const installer::Installer> m_installer;
  std::string m_hostsFile;
  std::vector<std::string> m_knownHosts;
  notify_sleep::NotifySleepEndpoint m_notifySleep;
  boost::asio::thread_pool& m_blockingPool;
};

}  // namespace updater::states::reconcile::install
