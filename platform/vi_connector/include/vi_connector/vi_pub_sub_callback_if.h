// Publish/subscribe callback of a VIConnector. The stand-in offers no
// publish/subscribe service and never calls it; its users pass a null pointer.
#pragma once

namespace vi_connector {

class VIPubSubCallbackIf {
 public:
  virtual ~VIPubSubCallbackIf() = default;
};

}  // namespace vi_connector
