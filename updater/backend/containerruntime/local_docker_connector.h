// The container engine's HTTP API over its unix-domain socket. No time-out of
// its own on any step.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "updater/backend/containerruntime/container_runtime_connector.h"
#include "updater/backend/unix_http/unix_socket_client.h"

namespace updater::containerruntime::docker::containerruntimeconnector {

// Performs each exchange on a thread of the shared blocking pool, so the blocking socket calls do
// not hold up the coroutine that awaits them.
class LocalDockerConnector final : public ContainerRuntimeConnector {
 public:
  LocalDockerConnector(std::string socket_path, boost::asio::thread_pool& blocking_pool);

  boost::asio::awaitable<RequestResult> request_with_get(std::string path,
                                                         std::optional<std::string> registry_auth) const override;
  boost::asio::awaitable<RequestResult> request_with_post(std::string path, std::optional<StreamBody> body,
                                                          std::optional<std::string> registry_auth) const override;
  boost::asio::awaitable<RequestResult> request_with_delete(std::string path) const override;

  // The path the socket client was built with.
  const std::string& socket_path() const { return client_.socket_path(); }

 private:
  boost::asio::awaitable<RequestResult> request(std::string method, std::string path, std::optional<StreamBody> body,
                                                std::optional<std::string> registry_auth) const;

  // Copied into each job, so every exchange works on a client copy of its own.
  unix_http::UnixSocketClient client_;
  // Held by reference: the pool must outlive this connector and every exchange still running on
  // it.
  boost::asio::thread_pool& blocking_pool_;
};

}  // namespace updater::containerruntime::docker::containerruntimeconnector
