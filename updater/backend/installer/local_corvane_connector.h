// deployd over HTTP/1.1 on its unix-domain socket. No time-out and no retry:
// the engine decides about both.
#pragma once

#include <boost/asio/thread_pool.hpp>

#include "updater/backend/installer/corvane_connector.h"
#include "updater/backend/unix_http/unix_socket_client.h"

namespace updater::installer::corvane {

class LocalCorvaneConnector final : public CorvaneConnector {
 public:
  // socket_path: the setting deployment_daemon_socket_path.
  LocalCorvaneConnector(std::string socket_path, boost::asio::thread_pool& blocking_pool);

  // The request target of the deployment resource on that socket.
  static std::string deployment_uri(const std::string& socket_path);

  boost::asio::awaitable<tl::expected<std::string, errors::Error>> get_installed_modules_deployment() const override;
  boost::asio::awaitable<tl::expected<void, errors::Error>> set_installed_modules_deployment(
      std::string document) const override;

 private:
  boost::asio::awaitable<tl::expected<std::string, errors::Error>> request(unix_http::UnixRequest request) const;

  unix_http::UnixSocketClient client_;
  boost::asio::thread_pool& blocking_pool_;
};

}  // namespace updater::installer::corvane
