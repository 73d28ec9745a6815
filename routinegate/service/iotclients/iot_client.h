// Common base of the per-call clients of the diagnostics service, and the
// process-wide list of the living ones, through which shutdown cancels every
// open call.
#pragma once

#include <cstdint>

#include "routinegate/service/grpc_server_core/user_context.h"

namespace iotclients {

class IIotClient {
 public:
  virtual ~IIotClient();
  IIotClient(const IIotClient&) = delete;
  IIotClient& operator=(const IIotClient&) = delete;

  // Cancels the client's call.
  virtual void cancel() = 0;

  // Cancels the call of every living client, in creation order. Goes to each
  // call context directly rather than through cancel(), so a client that is
  // still being constructed or already being destroyed is never called.
  static void cancelAllClients();

  // A number unique to this client for the life of the process.
  std::uint64_t serial() const { return serial_; }

 protected:
  explicit IIotClient(grpc_server_core::IUserContext& context);

  grpc_server_core::IUserContext& context_;

 private:
  const std::uint64_t serial_;
};

}  // namespace iotclients
