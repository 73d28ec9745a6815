// Tells the health connector which running modules are about to stop, so that
// it does not take their stopping for a failure. The exchange never stops an
// installation.
#pragma once

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "updater/common/error/error.h"
#include "updater/engine/states/change_set.h"

namespace updater::states::reconcile::install::notify_sleep {

// Where the health connector listens and how long it may take to answer.
struct NotifySleepEndpoint {
  static constexpr const char* kDefaultSocketPath = "/run/stramo/container_update.sock";

  std::string socket_path = kDefaultSocketPath;
  std::chrono::steady_clock::duration limit = std::chrono::seconds(30);
};

// The names of the modules that are updated or removed, in the set's order.
std::vector<std::string> changed_module_names(const ChangeSet& changes);

// One exchange; a failure is logged as a warning.
boost::asio::awaitable<void> send_notify_sleep_for_changed_modules(const ChangeSet& changes,
                                                                   const NotifySleepEndpoint& endpoint);

boost::asio::awaitable<Result<void>> try_send_notify_sleep_for_changed_modules(const ChangeSet& changes,
                                                                               const NotifySleepEndpoint& endpoint);

}  // namespace updater::states::reconcile::install::notify_sleep
