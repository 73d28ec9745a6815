#include "ara/com/remote/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ara/com/internal/runtime.h"

namespace ara::com::remote {

namespace {

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("Server - socket path is empty or too long: " + path);
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// A socket file nobody listens on is what an earlier run that ended without
// cleaning up leaves behind; anything else at the path is left alone.
void RemoveStaleSocket(const std::string& path, const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return;
  bool refused = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == ECONNREFUSED;
  ::close(probe);
  if (refused) ::unlink(path.c_str());
}

bool SameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid() || cred.uid == 0;
}

}  // namespace

Server::Server(std::string path, internal::Runtime& runtime, std::chrono::milliseconds sendTimeout)
    : path_(std::move(path)),
      runtime_(runtime),
      sendTimeout_(sendTimeout),
      watch_(std::make_shared<SocketWatch>()) {
  sockaddr_un addr = AddressOf(path_);
  RemoveStaleSocket(path_, addr);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("Server - socket: " + std::string(std::strerror(errno)));
  if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path_.c_str(), S_IRUSR | S_IWUSR) != 0 || ::listen(listenFd_, 8) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    std::string reason = std::strerror(errno);
    ::close(listenFd_);
    throw std::runtime_error("Server - cannot listen on " + path_ + ": " + reason);
  }
  acceptor_ = std::thread([this] { Accept(); });
}

Server::~Server() {
  char stop = 1;
  (void)!::write(wake_[1], &stop, 1);
  acceptor_.join();
  // Stopped here, not by the last link that holds it: a notice to a link
  // may be what keeps that link alive.
  watch_->Stop();
  std::vector<std::shared_ptr<Link>> links;
  {
    std::lock_guard lock(mu_);
    links.swap(links_);
  }
  // Each reader withdraws its client's offers as it ends; the readers are
  // joined outside the lock they take.
  for (auto& link : links) link->Close();
  for (auto& link : links) link->Stop();
  links.clear();
  ::close(listenFd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  ::unlink(path_.c_str());
}

void Server::Accept() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Admit(fd);
  }
}

void Server::Admit(int fd) {
  std::vector<std::shared_ptr<Link>> ended;
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(mu_);
    for (auto it = links_.begin(); it != links_.end();) {
      if ((*it)->Closed()) {
        ended.push_back(std::move(*it));
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
    const bool admitted = SameUser(fd);
    if (admitted && links_.size() >= kMaxClients) {
      // Full: make room by dropping the oldest connection that has never
      // sent a frame, so that idle connections cannot lock callers out.
      auto idle = std::find_if(links_.begin(), links_.end(), [](const auto& l) { return !l->Heard(); });
      if (idle != links_.end()) {
        (*idle)->Close();
        ended.push_back(std::move(*idle));
        links_.erase(idle);
      }
    }
    if (admitted && links_.size() < kMaxClients) {
      link = std::make_shared<Link>(fd, static_cast<LinkOwner&>(*this), sendTimeout_, Link::kMaxCallsInFlight,
                                    Link::Reading::kAlways, watch_);
      links_.push_back(link);
    }
  }
  if (link) {
    link->Start();
  } else {
    ::close(fd);
  }
  // Joins the readers of ended links, outside the lock their OnClosed takes.
  for (auto& gone : ended) gone->Stop();
  ended.clear();
}

void Server::OnCall(Link& link, CallMessage call, internal::ReplyHandler done) {
  // Waking a worker for every call costs a thread hand-off on each call's
  // path; the link's reader runs the call itself when it can hand reading on.
  runtime_.Call(call.key, call.method, std::move(call.args), std::move(done),
                [&link](std::function<void()>& task) { return link.RunHere(task); });
}

bool Server::OnOffer(Link& link, const OfferMessage& offer, internal::ReplyHandler done) {
  std::weak_ptr<Link> weak = link.weak_from_this();
  internal::ServiceKey key = offer.key;
  auto sink = [weak, key](std::uint16_t method, internal::Bytes args, internal::ReplyHandler reply) {
    if (auto peer = weak.lock()) {
      peer->Call(key, method, std::move(args), std::move(reply));
    } else {
      reply(internal::Reply{{}, std::make_exception_ptr(ServiceNotAvailable("the provider disconnected"))});
    }
  };
  std::lock_guard lock(mu_);
  auto slot = std::make_pair(static_cast<const Link*>(&link), offer.id);
  if (offers_.count(slot) != 0) return false;
  try {
    offers_[slot] = runtime_.Offer(offer.key, sink, MethodCallProcessingMode::kEvent);
  } catch (const std::exception& e) {
    done(internal::Reply{{}, std::make_exception_ptr(CallFailed(e.what()))});
    return true;
  }
  done(internal::Reply{});
  return true;
}

bool Server::OnStopOffer(Link& link, const StopOfferMessage& stop) {
  std::lock_guard lock(mu_);
  auto it = offers_.find({&link, stop.id});
  if (it != offers_.end()) {
    runtime_.StopOffer(it->second);
    offers_.erase(it);
  }
  return true;
}

bool Server::OnPublish(Link& link, PublishMessage publish) {
  std::lock_guard lock(mu_);
  auto it = offers_.find({&link, publish.id});
  if (it != offers_.end()) runtime_.Publish(it->second, publish.field, std::move(publish.value));
  return true;
}

void Server::OnClosed(Link& link) {
  std::lock_guard lock(mu_);
  for (auto it = offers_.begin(); it != offers_.end();) {
    if (it->first.first == &link) {
      runtime_.StopOffer(it->second);
      it = offers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ara::com::remote
