/*
 * Sends the NotifySleep request to the health connector over a Unix socket and reads its answer
 * within a time limit. try_send_notify_sleep_for_changed_modules builds the message from the
 * updated and removed module names and refuses text holding the newline delimiter. It then races
 * exchange (connect, send, receive, parse) against timeLimit. The path and text sit in
 * shared_ptrs, so the exchange's frame keeps them alive even when the race drops it.
 * send_notify_sleep_for_changed_modules runs that attempt and only logs a failure as a warning, so
 * its caller never sees one.
 */
#include "updater/engine/states/reconcile/install/notify_sleep/notify_sleep.h"

#include <memory>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "updater/common/debug/error_debug.h"
#include "updater/common/log/log.h"
#include "updater/engine/runtime/race.h"
#include "updater/engine/runtime/sleep.h"
#include "updater/engine/states/reconcile/install/notify_sleep/message_stream/client.h"
#include "updater/engine/states/reconcile/install/notify_sleep/message_stream/invalid_message_error.h"
#include "updater/engine/states/reconcile/install/notify_sleep/messages/notify_sleep_done_message.h"
#include "updater/engine/states/reconcile/install/notify_sleep/messages/notify_sleep_message.h"

namespace updater::states::reconcile::install::notify_sleep {

namespace {

constexpr const char* kTarget = "updater::states::reconcile::install::notify_sleep";

// Connect, send, receive and read the answer. Dropped by the time limit, it
// closes the socket with its frame.
boost::asio::awaitable<Result<void>> exchange(std::shared_ptr<const std::string> path,
                                              std::shared_ptr<const std::string> text) {
  // A connect failure gets the socket path as context, which gives the "Failed connecting ... on
  // '<path>'" text the tests expect.
  auto connected = co_await message_stream::client::Client::connect_unix(*path);
  if (!connected) {
    co_return tl::unexpected(
        std::move(connected.error()).context("Failed connecting to VuriVozuduRezorerev on '" + *path + "'"));
  }
  auto& client = **connected;
  // A send failure is returned unchanged, with no added context.
  if (auto sent = co_await client.send(*text); !sent) co_return sent;
  auto line = co_await client.receive();
  if (!line) co_return tl::unexpected(std::move(line.error()));
  co_return health_connector_messages::parse_notify_sleep_done(*line);
}

// Reports true once the limit has passed. The race reads that value to tell a time-out from an
// outside cancellation.
boost::asio::awaitable<bool> timeLimit(std::chrono::steady_clock::duration limit) {
  co_await runtime::sleepFor(limit);
  co_return true;
}

}  // namespace

std::vector<std::string> changed_module_names(const ChangeSet& changes) {
  std::vector<std::string> names;
  for (const auto& change : changes.changes) {
    // Add and Unchanged changes contribute no name. An Update contributes the name of its new
    // module and a Remove the removed module's name.
    if (const auto* update = change.get<ChangeType::Update>()) names.push_back(update->to.name);
    if (const auto* remove = change.get<ChangeType::Remove>()) names.push_back(remove->name);
  }
  return names;
}

boost::asio::awaitable<Result<void>> try_send_notify_sleep_for_changed_modules(const ChangeSet& changes,
                                                                               const NotifySleepEndpoint& endpointArgument) {
  // Copied before the first wait.
  const NotifySleepEndpoint endpoint = endpointArgument;
  const health_connector_messages::NotifySleepMessage message{{changed_module_names(changes)}};
  auto text = std::make_shared<const std::string>(message.to_json());
  // The peer frames messages by newline, so a request holding one would be split on the wire.
  if (auto checked = message_stream::message::check_delimiter(*text); !checked) co_return checked;
  auto path = std::make_shared<const std::string>(endpoint.socket_path);
  auto raced = co_await runtime::raceBoth(exchange(path, text), timeLimit(endpoint.limit));
  // The exchange ended first, so its Result, success or failure, is the answer and the time limit
  // is ignored.
  if (raced.first) co_return std::move(*raced.first);
  // Neither ended: this task itself was cancelled (a suspension), no time-out.
  if (!raced.second) throw boost::system::system_error(boost::asio::error::operation_aborted);
  // The limit is truncated to whole seconds for the message. For example, 300 ms reads "timed out
  // after 0 seconds", as the tests expect.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(endpoint.limit).count();
  co_return fail("NotifySleep to VuriVozuduRezorerev timed out after " + std::to_string(seconds) + " seconds");
}

boost::asio::awaitable<void> send_notify_sleep_for_changed_modules(const ChangeSet& changes,
                                                                   const NotifySleepEndpoint& endpoint) {
  auto result = co_await try_send_notify_sleep_for_changed_modules(changes, endpoint);
  // Only a failure is logged, at warning level, with the error's debug form. Success stays silent.
  if (!result) {
    UPD_WARN(kTarget, "Failed to send NotifySleep to VuriVozuduRezorerev: {}", debug::debugString(result.error()));
  }
}

}  // namespace updater::states::reconcile::install::notify_sleep
