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
  // Releases a receive that waits on the network thread right now, so that
  // the connection can be torn down without waiting for it.
  virtual void releaseWaitingReceive() {}
};

}  // namespace cl_sdk_sys
