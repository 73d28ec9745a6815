// Serves the runtime to other processes on a unix socket: their calls reach
// the instances offered here, and the instances they offer can be found and
// called here like local ones.
//
// Only processes of the same user (or root) are let in, since a peer can
// call every offered method; the socket file is made accessible to its owner
// only for the same reason. At most kMaxClients are connected at once; when
// full, a new caller takes the place of the oldest connection that has not
// sent anything yet.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ara/com/remote/link.h"
#include "ara/com/remote/socket_watch.h"

namespace ara::com::internal {
class Runtime;
}

namespace ara::com::remote {

class Server final : private LinkOwner {
 public:
  static constexpr std::size_t kMaxClients = 8;
  // How long a reply may wait for a client that does not read before that
  // client is dropped; replies are sent from the runtime's workers.
  static constexpr std::chrono::milliseconds kSendTimeout{2000};

  // Listens on path; a stale socket file left by an earlier run is replaced.
  // Throws std::runtime_error when it cannot listen.
  Server(std::string path, internal::Runtime& runtime, std::chrono::milliseconds sendTimeout = kSendTimeout);
  // Disconnects every client, withdraws what they offered and removes the
  // socket file.
  ~Server() override;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& Path() const { return path_; }

 private:
  void Accept();
  void Admit(int fd);

  void OnCall(Link& link, CallMessage call, internal::ReplyHandler done) override;
  bool OnOffer(Link& link, const OfferMessage& offer, internal::ReplyHandler done) override;
  bool OnStopOffer(Link& link, const StopOfferMessage& stop) override;
  bool OnPublish(Link& link, PublishMessage publish) override;
  void OnClosed(Link& link) override;

  std::string path_;
  internal::Runtime& runtime_;
  std::chrono::milliseconds sendTimeout_;
  // Watches the sockets of links whose reader runs a call; links running a
  // call when the server goes keep it.
  std::shared_ptr<SocketWatch> watch_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mu_;
  std::vector<std::shared_ptr<Link>> links_;
  // Offers of clients, by link and the client's offer id.
  std::map<std::pair<const Link*, std::uint32_t>, std::uint64_t> offers_;
  std::thread acceptor_;
};

}  // namespace ara::com::remote
