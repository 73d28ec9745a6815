/*
 * Turns each command from the cloud connector into a "CloudConnector" check trigger.
 * connect_cloud_connector_to packs its arguments into a shared ConnectorTask and returns the
 * coroutine runCloudTask, which builds the command callback and then awaits start_cloud_connector
 * for as long as that runs. The endpoint, sender and options live in the task, so callers may pass
 * temporaries; only the transport stays a reference and must outlive the task.
 */
#include "updater/engine/connectors/start/cloud_connector_task.h"

#include "updater/engine/connectors/cloud_connector/cloud_connector.h"
#include "updater/engine/connectors/start/connector_task.h"

namespace updater::trigger::start {

namespace {

boost::asio::awaitable<void> runCloudTask(std::shared_ptr<ConnectorTask> task) {
  // Copied out of the task so that the callback captures its own sender by value and does not
  // depend on the task pointer.
  const runtime::SlotSender<std::string> check = task->check;
  // offerCheck's result is dropped here, so a full channel only logs a warning. A closed channel
  // still throws out of the callback.
  const connectors::cloud_connector::CommandCallback onCommand = [check] {
    offerCheck(check, "CloudConnector", "Channel is full for cloud_connector.",
               "Sender is disconnected for cloud_connector.");
  };
  co_await connectors::cloud_connector::start_cloud_connector(task->transport, task->endpoint, onCommand,
                                                              task->options);
}

}  // namespace

boost::asio::awaitable<void> connect_cloud_connector_to(connectors::grpc::Transport& transport,
                                                        const std::string& endpoint,
                                                        const runtime::SlotSender<std::string>& check,
                                                        const connectors::grpc::ConnectorOptions& options) {
  // This function is not a coroutine, so its reference parameters are read only here. They are
  // copied into the task before it returns.
  return runCloudTask(std::make_shared<ConnectorTask>(ConnectorTask{transport, endpoint, check, options}));
}

}  // namespace updater::trigger::start
