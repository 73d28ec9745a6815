#include "iotclients/iot_client.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace iotclients {

namespace {

struct ClientList {
  std::shared_mutex mutex;
  std::vector<IIotClient*> clients;
};

// Never destroyed: clients may end after static destruction has begun.
ClientList& clientList() {
  static ClientList* list = new ClientList;
  return *list;
}

std::uint64_t nextSerial() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace

IIotClient::IIotClient(grpc_server_core::IUserContext& context) : context_(context), serial_(nextSerial()) {
  ClientList& list = clientList();
  std::unique_lock lock(list.mutex);
  list.clients.push_back(this);
}

IIotClient::~IIotClient() {
  ClientList& list = clientList();
  std::unique_lock lock(list.mutex);
  std::erase(list.clients, this);
}

void IIotClient::cancelAllClients() {
  ClientList& list = clientList();
  std::shared_lock lock(list.mutex);
  for (IIotClient* client : list.clients) {
    client->context_.cancel();
  }
}

}  // namespace iotclients
