// Receives the session status changes of a VIConnector, on the connector's
// callback thread.
#pragma once

namespace vi_connector {

class VISessionCallbackIf {
 public:
  virtual ~VISessionCallbackIf() = default;
  // A SessionStatus value.
  virtual void VIConnectorStatus(int status) = 0;
};

}  // namespace vi_connector
