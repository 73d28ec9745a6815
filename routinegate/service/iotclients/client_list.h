// A list of living clients in creation order. Clients enter it
// when they are built and leave it when they are destroyed, each under the
// exclusive lock; walks hold the shared lock, so every client they reach is
// alive for the walk.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <vector>

namespace iotclients {

template <typename Client>
class ClientList {
 public:
  void add(Client* client) {
    std::unique_lock lock(mutex_);
    clients_.push_back(client);
  }

  void remove(Client* client) {
    std::unique_lock lock(mutex_);
    std::erase(clients_, client);
  }

  // Calls f on every client in order; returns their number.
  template <typename F>
  std::size_t forEach(F&& f) {
    std::shared_lock lock(mutex_);
    for (Client* client : clients_) f(*client);
    return clients_.size();
  }

 private:
  std::shared_mutex mutex_;
  std::vector<Client*> clients_;  // guarded by mutex_
};

}  // namespace iotclients
