/*
 * Gives every client a process-wide serial number and keeps the registry's client list in step
 * with client lifetimes: the constructor adds the client and the destructor removes it, so
 * cancelAllClients only walks clients that are alive.
 */
#include "routinegate/service/iotclients/iot_client.h"

#include <atomic>
#include <utility>

#include "routinegate/service/iotclients/service_registry.h"

namespace iotclients {

namespace {

// The counter is atomic, so clients built on different threads still get distinct serials; it
// starts at 0 and is pre-incremented, so the first serial is 1.
std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

IIotClient::IIotClient(grpc_server_core::IUserContext& context, std::shared_ptr<ServiceRegistry> registry)
    : context_(context), registry_(std::move(registry)), serial_(nextSerial()) {
  registry_->clients.add(this);
}

IIotClient::~IIotClient() { registry_->clients.remove(this); }

void IIotClient::cancelAllClients(ServiceRegistry& registry) {
  registry.clients.forEach([](IIotClient& client) { client.context_.cancel(); });
}

}  // namespace iotclients
