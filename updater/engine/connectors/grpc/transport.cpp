#include "updater/engine/connectors/grpc/transport.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include <boost/asio/this_coro.hpp>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "updater/common/log/log.h"

namespace connectors::grpc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTarget = "connectors::grpc";

// A watch wakes at least this often, so shutting the queue down never waits long.
constexpr auto kWatchStep = std::chrono::seconds(1);
// How long the end waits for gRPC to end the calls of streams already dropped.
constexpr auto kCallsEndLimit = std::chrono::seconds(10);

const char* stateName(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE: return "IDLE";
    case GRPC_CHANNEL_CONNECTING: return "CONNECTING";
    case GRPC_CHANNEL_READY: return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE: return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN: return "SHUTDOWN";
  }
  return "UNKNOWN";
}

// The tag of one state watch: what to run when it completes.
struct Watch final : Transport::Tag {
  Watch(std::shared_ptr<::grpc::Channel> watched, std::function<void()> onChange)
      : channel(std::move(watched)), changed(std::move(onChange)) {}
  void completed(bool) override {
    changed();
    delete this;
  }

  std::shared_ptr<::grpc::Channel> channel;  // kept until gRPC is done with the watch
  std::function<void()> changed;
};

}  // namespace

// The process's one completion queue and its thread, started by the first
// transport and ended once nothing holds it (transports and their streams).
class Transport::QueueThread {
 public:
  static std::shared_ptr<QueueThread> shared() {
    // Never destroyed: a transport may end after static destruction began.
    static auto* const mutex = new std::mutex;
    static auto* const current = new std::weak_ptr<QueueThread>;
    std::lock_guard lock(*mutex);
    auto queue = current->lock();
    if (!queue) {
      queue = std::make_shared<QueueThread>();
      *current = queue;
    }
    return queue;
  }

  QueueThread() : m_thread([this] { drain(); }) {}
  ~QueueThread() {
    m_queue.Shutdown();
    m_thread.join();
  }
  QueueThread(const QueueThread&) = delete;
  QueueThread& operator=(const QueueThread&) = delete;

  ::grpc::CompletionQueue& queue() { return m_queue; }

 private:
  void drain() {
    ::pthread_setname_np(::pthread_self(), "grpc-queue");
    void* tag = nullptr;
    bool ok = false;
    while (m_queue.Next(&tag, &ok)) static_cast<Tag*>(tag)->completed(ok);
  }

  ::grpc::CompletionQueue m_queue;
  std::thread m_thread;
};

Transport::Transport() : m_queue(QueueThread::shared()) {}

Transport::~Transport() {
  if (!m_calls->waitUntilNone(kCallsEndLimit)) {
    // What those calls leave stays unfreed for good rather than going on the queue's thread.
    UPD_WARN(kTarget, "{} gRPC calls still open at the transport's end", m_calls->count());
  }
  m_calls->release();
}

::grpc::CompletionQueue& Transport::queue() { return m_queue->queue(); }

std::shared_ptr<::grpc::Channel> Transport::channel(const std::string& target) {
  ::grpc::ChannelArguments arguments;
  // Every attempt gets its own connection, as a fresh client would.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return ::grpc::CreateCustomChannel(target, ::grpc::InsecureChannelCredentials(), arguments);
}

void Transport::watch(const std::shared_ptr<::grpc::Channel>& channel, grpc_connectivity_state last,
                      std::chrono::system_clock::time_point deadline, std::function<void()> changed) {
  auto* tag = new Watch(channel, std::move(changed));
  channel->NotifyOnStateChange(last, deadline, &queue(), tag);
}

boost::asio::awaitable<updater::Result<void>> Transport::connect(std::shared_ptr<::grpc::Channel> channelArg,
                                                                 std::chrono::steady_clock::duration limit) {
  const auto channel = std::move(channelArg);
  const auto deadline = Clock::now() + limit;
  // Shared with the watches, which may complete after this wait was abandoned.
  const auto bell = std::make_shared<updater::runtime::Notify>();
  for (;;) {
    const auto state = channel->GetState(true);
    if (state == GRPC_CHANNEL_READY) co_return updater::Result<void>{};
    // The channel is new, so a failure it shows is this attempt's.
    if (state == GRPC_CHANNEL_SHUTDOWN || state == GRPC_CHANNEL_TRANSIENT_FAILURE) {
      co_return updater::fail("transport error: connection failed (" + std::string(stateName(state)) + ")");
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      co_return updater::fail("transport error: not connected within the time limit (" +
                              std::string(stateName(state)) + ")");
    }
    const auto step = std::min<Clock::duration>(deadline - now, kWatchStep);
    watch(channel, state, std::chrono::system_clock::now() + step, [bell] { bell->notify(); });
    co_await bell->notified();
  }
}

std::size_t Transport::liveCalls() const { return m_calls->count(); }

boost::asio::awaitable<void> Transport::idle() {
  const auto calls = m_calls;
  while (calls->count() > 0) co_await calls->none().notified();
  calls->release();
}

}  // namespace connectors::grpc
