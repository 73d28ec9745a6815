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
  // Called once the connection's teardown begins: a receive that waits on
  // the network thread now, and every later one, gives up at once, so that
  // the network thread never holds up the teardown.
  virtual void endReceiving() {}
};

}  // namespace cl_sdk_sys
