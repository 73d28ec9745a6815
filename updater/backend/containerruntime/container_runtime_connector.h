// One HTTP exchange with the container engine.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

namespace updater::containerruntime::docker {

struct EngineAnswer {
  long status = 0;
  // The whole body, decoded once as UTF-8 with invalid sequences replaced.
  std::string body;
};

// An answer, or the transport failure's text.
using RequestResult = tl::expected<EngineAnswer, std::string>;

// A file streamed as the request body; the descriptor is closed when the last
// holder lets go (the exchange may outlive a caller that stopped waiting).
struct StreamBody {
  std::shared_ptr<const int> fd;
};

class ContainerRuntimeConnector {
 public:
  virtual ~ContainerRuntimeConnector() = default;
  // registry_auth: sent unchanged as "X-Registry-Auth" when present.
  virtual boost::asio::awaitable<RequestResult> request_with_get(std::string path,
                                                                 std::optional<std::string> registry_auth) const = 0;
  // body: absent sends an empty body.
  virtual boost::asio::awaitable<RequestResult> request_with_post(std::string path, std::optional<StreamBody> body,
                                                                  std::optional<std::string> registry_auth) const = 0;
  virtual boost::asio::awaitable<RequestResult> request_with_delete(std::string path) const = 0;
};

}  // namespace updater::containerruntime::docker
