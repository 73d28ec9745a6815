#include "routinegate/service/iotclients/iot_client.h"

#include <atomic>

#include "routinegate/service/iotclients/client_list.h"

namespace iotclients {

namespace {

// Never destroyed: clients may end after static destruction has begun.
ClientList<IIotClient>& clientList() {
  static auto* list = new ClientList<IIotClient>;
  return *list;
}

std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

IIotClient::IIotClient(grpc_server_core::IUserContext& context) : context_(context), serial_(nextSerial()) {
  clientList().add(this);
}

IIotClient::~IIotClient() { clientList().remove(this); }

void IIotClient::cancelAllClients() {
  clientList().forEach([](IIotClient& client) { client.context_.cancel(); });
}

}  // namespace iotclients
