#include "updater/engine/connectors/start/cloud_connector_task.h"

#include <stdexcept>

#include "updater/common/log/log.h"
#include "updater/engine/connectors/cloud_connector/cloud_connector.h"

namespace updater::trigger::start {

namespace {

struct CloudTask {
  connectors::grpc::Transport& transport;
  std::string endpoint;
  runtime::SlotSender<std::string> check;
  connectors::grpc::ConnectorOptions options;
};

boost::asio::awaitable<void> runCloudTask(std::shared_ptr<CloudTask> task) {
  const runtime::SlotSender<std::string> check = task->check;
  const connectors::cloud_connector::CommandCallback onCommand = [check] {
    const auto refused = check.trySend("CloudConnector");
    if (!refused) return;
    if (*refused == runtime::SendError::Full) {
      UPD_WARN("updater::trigger::start", "Channel is full for cloud_connector.");
      return;
    }
    throw std::runtime_error("Sender is disconnected for cloud_connector.");
  };
  co_await connectors::cloud_connector::start_cloud_connector(task->transport, task->endpoint, onCommand,
                                                              task->options);
}

}  // namespace

boost::asio::awaitable<void> connect_cloud_connector_to(connectors::grpc::Transport& transport,
                                                        const std::string& endpoint,
                                                        const runtime::SlotSender<std::string>& check,
                                                        const connectors::grpc::ConnectorOptions& options) {
  return runCloudTask(std::make_shared<CloudTask>(CloudTask{transport, endpoint, check, options}));
}

}  // namespace updater::trigger::start
