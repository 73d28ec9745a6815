// The client of the platform's DiagnosticDataDistribution service, which
// supplies the adaptation values that the modules ask for.
#pragma once

#include <memory>

namespace internaldiagtypes {
class AdaptationRequest;
}
namespace platform_connector {
class IPlatformConnectorCallback;
}

namespace dsa_handler {

class IDsaHandler {
 public:
  virtual ~IDsaHandler() = default;
  // Answers the request from the service, or leaves it to time out when the
  // service does not answer by the request's deadline; returns by then.
  virtual void requestAdaptation(std::weak_ptr<internaldiagtypes::AdaptationRequest> request) = 0;
  // Where changes of the adaptation values are announced; not owned.
  virtual void setCallback(platform_connector::IPlatformConnectorCallback* callback) = 0;
  // Starts looking for the service.
  virtual void Connect() = 0;
  // Ends the subscription and the search and drops the proxy.
  virtual void Disconnect() = 0;
};

}  // namespace dsa_handler
