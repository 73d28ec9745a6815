// Common base of the per-call clients of the diagnostics service. Every
// client is in the registry's client list while it lives, through which
// shutdown cancels every open call.
#pragma once

#include <cstdint>
#include <memory>

#include "routinegate/service/grpc_server_core/user_context.h"

namespace iotclients {

struct ServiceRegistry;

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
  static void cancelAllClients(ServiceRegistry& registry);

  // A number unique to this client for the life of the process.
  std::uint64_t serial() const { return serial_; }

 protected:
  // Keeps the registry alive for as long as the client lives.
  IIotClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry);

  grpc_server_core::IUserContext& context_;
  const std::shared_ptr<ServiceRegistry> registry_;

 private:
  const std::uint64_t serial_;
};

}  // namespace iotclients
