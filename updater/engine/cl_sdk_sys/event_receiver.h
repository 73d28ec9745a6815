#pragma once

#include <string>
#include <string_view>

#include "updater/engine/cl_sdk_sys/ffi.h"

namespace cl_sdk_sys {

// Receives the accepted payloads of a connection, on the SDK's network thread.
class EventReceiver {
 public:
  virtual ~EventReceiver() = default;
  virtual void receive(const std::string& topic, Status status, std::string_view payload) = 0;
  // Called once the connection's teardown begins: from then on the receiver
  // hands the engine no more triggers of this connection.
  virtual void endReceiving() {}
};

}  // namespace cl_sdk_sys
