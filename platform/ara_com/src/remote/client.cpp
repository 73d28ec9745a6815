/*
 * Connects to a runtime over a Unix stream socket and serves as the LinkOwner of the one Link it
 * talks through. Outgoing calls, offers, stop-offers and publishes become messages on that link.
 * Offers are kept in a map under the link's call id, so incoming calls can be routed to the sink
 * of the offered key. The link reads only while a reply is awaited, until the first Offer switches
 * it to reading always.
 */
#include "ara/com/remote/client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <stdexcept>

namespace ara::com::remote {

namespace {
int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, which is why a path of exactly its size is
  // refused.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    throw std::runtime_error("Client - socket path is empty or too long: " + path);
  }
  // Copying size + 1 bytes brings the zero terminator along.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("Client - socket: " + std::string(std::strerror(errno)));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // errno is captured before close, which may overwrite it.
    std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("Client - cannot connect to " + path + ": " + reason);
  }
  return fd;
}
}  // namespace

Client::Client(const std::string& path, std::chrono::milliseconds offerTimeout)
    : offerTimeout_(offerTimeout),
      link_(std::make_shared<Link>(ConnectTo(path), static_cast<LinkOwner&>(*this), std::chrono::milliseconds(0),
                                   Link::kMaxCallsInFlight, Link::Reading::kWhenAwaited)) {
  link_->Start();
}

Client::~Client() {
  link_->Stop();
  link_.reset();
}

std::uint64_t Client::Offer(internal::ServiceKey key, internal::CallSink sink, MethodCallProcessingMode) {
  // The runtime may call an offered instance at any time.
  link_->ReadAlways();
  auto answer = std::make_shared<std::promise<internal::Reply>>();
  auto answered = answer->get_future();
  // The offer's id is the link's call id for the offer message, so the runtime's answer arrives as
  // an ordinary reply. An id of 0 means the link was closed and the handler has already received
  // an error.
  std::uint32_t id = link_->Expect([answer](internal::Reply reply) { answer->set_value(std::move(reply)); });
  if (id == 0) throw ServiceNotAvailable("Client::Offer - the connection is closed");
  {
    // Registered before the runtime knows, so that a call right after the
    // offer finds its sink.
    std::lock_guard lock(mu_);
    offers_[id] = {key, std::move(sink)};
  }
  link_->Send(Encode(OfferMessage{id, key}));
  internal::Reply reply;
  // A timeout is turned into a ServiceNotAvailable error, so the registration is withdrawn below
  // like any refusal.
  if (answered.wait_for(offerTimeout_) == std::future_status::ready) {
    reply = answered.get();
  } else {
    reply.error = std::make_exception_ptr(ServiceNotAvailable("the runtime did not answer"));
  }
  if (reply.error) {
    {
      std::lock_guard lock(mu_);
      offers_.erase(id);
    }
    try {
      std::rethrow_exception(reply.error);
    } catch (const std::exception& e) {
      // A refusal reaches the caller as logic_error carrying the runtime's message.
      throw std::logic_error(std::string("Client::Offer - ") + e.what());
    }
  }
  return id;
}

void Client::StopOffer(std::uint64_t offer) {
  {
    std::lock_guard lock(mu_);
    // Unknown or already stopped offers send nothing.
    if (offers_.erase(offer) == 0) return;
  }
  link_->Send(Encode(StopOfferMessage{static_cast<std::uint32_t>(offer)}));
}

void Client::Publish(std::uint64_t offer, std::uint16_t field, internal::Bytes value) {
  link_->Send(Encode(PublishMessage{static_cast<std::uint32_t>(offer), field, std::move(value)}));
}

void Client::Call(const internal::ServiceKey& key, std::uint16_t method, internal::Bytes args,
                  internal::ReplyHandler done) {
  // CallAndWait lets this thread read its own reply when no other thread holds reading.
  link_->CallAndWait(key, method, std::move(args), std::move(done), kOwnWait);
}

void Client::OnCall(Link&, CallMessage call, internal::ReplyHandler done) {
  internal::CallSink sink;
  {
    std::lock_guard lock(mu_);
    // The whole map is scanned, so if a key was offered twice, the entry with the highest id wins.
    for (const auto& [_, offer] : offers_) {
      if (offer.first == call.key) sink = offer.second;
    }
  }
  if (!sink) {
    // A call for a key not offered here is still answered, with an error, so the peer's pending
    // call is settled.
    done(internal::Reply{{}, std::make_exception_ptr(ServiceNotAvailable("not offered by this client"))});
    return;
  }
  sink(call.method, std::move(call.args), std::move(done));
}

}  // namespace ara::com::remote
