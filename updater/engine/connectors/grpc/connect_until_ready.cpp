/*
 * Dials a gRPC target over and over until the transport reports it connected and returns that
 * channel. It never gives up by itself; each failed attempt is followed by the connection pause.
 */
#include "updater/engine/connectors/grpc/connect_until_ready.h"

namespace connectors::grpc {

boost::asio::awaitable<std::shared_ptr<::grpc::Channel>> connectUntilReady(
    Transport& transport, const std::string& targetArg, const ConnectorOptions& optionsArg,
    const std::function<void(const updater::Result<void>&)>& attemptedArg) {
  // Copied because the referenced arguments may not outlive the coroutine's first suspension.
  const std::string target = targetArg;
  const ConnectorOptions options = optionsArg;
  const auto attempted = attemptedArg;
  for (;;) {
    // Each attempt gets a new channel.
    auto channel = Transport::channel(target);
    const updater::Result<void> connected = co_await transport.connect(channel, options.connectTimeout);
    attempted(connected);
    if (connected) co_return channel;
    co_await options.sleep(options.connectionPause);
  }
}

}  // namespace connectors::grpc
