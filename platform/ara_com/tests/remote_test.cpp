#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/internal/diag_codec.h"
#include "ara/com/internal/runtime.h"
#include "ara/com/remote/client.h"
#include "ara/com/remote/link.h"
#include "ara/com/remote/protocol.h"
#include "ara/com/remote/server.h"
#include "ara/com/testing/data_distribution_provider.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "platform/ara_com/tests/test_skeletons.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ara::com::ApplicationError;
using ara::com::InstanceIdentifier;
using ara::com::MetaInfo;
using ara::com::Promise;
using ara::com::internal::Runtime;
using ara::com::remote::Client;
using ara::com::remote::Server;
using ara::com::test::Routine;
using ara::com::test::TestRoutine;
using ara::com::test::TestUds;
using ara::com::testing::DataDistributionProvider;
using ara::com::testing::DiagnosticManager;
namespace dd = wim::services::diagnosticdatadistribution;
using Proxy = dd::proxy::DiagnosticDataDistributionProxy;

// The runtime of this process served on a socket of its own, with a client
// connected to it as another process would be.
class RemoteTest : public ::testing::Test {
 protected:
  RemoteTest() : path(folder.file("com.sock")), server(path, Runtime::Get()), client(path), dm(client) {}

  edge_testing::TempDir folder{"aracom"};

  // A raw connection, for speaking malformed protocol.
  int RawConnect() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  std::string path;
  Server server;
  Client client;
  DiagnosticManager dm;
};

TEST_F(RemoteTest, CallsReachOfferedSkeletonsAndBringBackEveryOutcome) {
  TestRoutine routine;
  EXPECT_THROW(dm.Start(0x0334, 1).get(), ara::com::ServiceNotAvailable);
  routine.OfferService();

  std::promise<std::uint8_t> argument;
  routine.onStart = [&](const MetaInfo&, std::uint8_t arg, Promise<void>& p) {
    argument.set_value(arg);
    p.set_value();
  };
  dm.Start(0x0334, 0x05).get();
  EXPECT_EQ(argument.get_future().get(), 0x05);

  routine.onStart = [](const MetaInfo&, std::uint8_t, Promise<void>& p) {
    p.set_exception(std::make_exception_ptr(Routine::UDSServiceFailed(0xFF, 0x22, 0xFF)));
  };
  try {
    dm.Start(0x0334, 5).get();
    FAIL() << "no error";
  } catch (const ApplicationError& e) {
    EXPECT_STREQ(e.what(), "RoutineService_ContainerUpdateRoutine::UDSServiceFailed::2");
    EXPECT_EQ(e.error_code(), 2);
    EXPECT_EQ(e.serialize(), (std::vector<std::uint8_t>{0xFF, 0x22, 0xFF}));
  }

  routine.onStart = [](const MetaInfo&, std::uint8_t, Promise<void>&) {};
  try {
    dm.Start(0x0334, 5).get();
    FAIL() << "no error";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
  EXPECT_THROW(dm.Cancel(0x0334).get(), ara::com::CallFailed);

  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) { p.set_value({0x24}); };
  EXPECT_EQ(dm.RequestResults(0x0334).get(), 0x24);

  TestUds uds;
  uds.OfferService();
  EXPECT_EQ(dm.HandleMessage(0x22, {0x9C, 0x03}).get(), (std::vector<std::uint8_t>{0x9C, 0x03}));
}

TEST_F(RemoteTest, ProvidedServiceIsFoundCalledAndLostWithItsClient) {
  std::promise<std::string> found;
  std::promise<void> lost;
  bool seen = false;
  auto search = Proxy::StartFindService(
      [&](auto handles, auto) {
        if (!handles.empty() && !seen) {
          seen = true;
          found.set_value(handles.front().GetInstanceId().ToString());
        } else if (handles.empty() && seen) {
          lost.set_value();
        }
      },
      InstanceIdentifier::Any);

  auto remoteClient = std::make_unique<Client>(path);
  auto provider = std::make_unique<DataDistributionProvider>(*remoteClient, "1");
  provider->SetAnswer(0x039A, {{0x01, 0x02}, dd::DIAG_RESULT_OK});
  provider->SetAnswer(0x039B, {{}, dd::DIAG_RESULT_OK, 0ms, false});
  provider->SetDataValuesHash({{1, 42}});
  provider->Offer();
  ASSERT_EQ(found.get_future().wait_for(2s), std::future_status::ready);

  Proxy proxy(Proxy::HandleType(std::string(dd::DiagnosticDataDistribution::kServiceName), InstanceIdentifier("1")));
  std::promise<void> notified;
  proxy.dataValuesHash.SetReceiveHandler([&] { notified.set_value(); });
  proxy.dataValuesHash.Subscribe(ara::com::EventCacheUpdatePolicy::kLastN, 1);
  ASSERT_EQ(notified.get_future().wait_for(2s), std::future_status::ready);
  proxy.dataValuesHash.Update();
  ASSERT_EQ(proxy.dataValuesHash.GetCachedSamples().size(), 1u);
  EXPECT_EQ(*proxy.dataValuesHash.GetCachedSamples().front(), (dd::DT_dataValuesHash{{1, 42}}));

  auto answer = proxy.getDiagnosticDataValues(0, {0x039A}).get();
  EXPECT_EQ(answer.dataValues, (std::vector<std::uint8_t>{0x01, 0x02}));
  auto held = proxy.getDiagnosticDataValues(0, {0x039B});
  EXPECT_EQ(held.wait_for(50ms), std::future_status::timeout);

  // The providing process goes away: its held call ends, its instance is
  // withdrawn.
  provider.reset();
  remoteClient.reset();
  EXPECT_THROW(held.get(), std::future_error);
  ASSERT_EQ(lost.get_future().wait_for(2s), std::future_status::ready);
  Proxy::StopFindService(search);
}

// Whatever a peer sends, the runtime stays up: a malformed or oversized
// frame ends that peer's connection only.
TEST_F(RemoteTest, MalformedInputEndsOnlyThatConnection) {
  TestRoutine routine;
  routine.OfferService();
  const std::vector<std::vector<std::uint8_t>> garbage = {
      {0xFF, 0xFF, 0xFF, 0xFF},                    // announces 4 GiB
      {0, 0, 0, 1, 0x77},                          // unknown type
      {0, 0, 0, 6, 0x01, 0, 0, 0, 1, 0xFF},        // call cut short
      {0, 0, 0, 5, 0x02, 0, 0, 0, 9},              // reply to no call
  };
  for (const auto& bytes : garbage) {
    int fd = RawConnect();
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "connection not ended";
    ::close(fd);
  }
  EXPECT_NO_THROW(dm.Start(0x0334, 1).get());
}

int ConnectTo(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

void AppendFrame(ara::com::internal::Bytes& out, const ara::com::internal::Bytes& body) {
  auto header = ara::com::internal::Writer().U32(static_cast<std::uint32_t>(body.size())).bytes();
  out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), body.begin(), body.end());
}

// Sends as much as the socket takes within its send time-out.
void SendAll(int fd, const ara::com::internal::Bytes& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

// Whether the server ended the stream within the limit. Nothing is read:
// reading would make room for the replies the server is stuck on.
bool EndsWithin(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

ara::com::internal::Bytes RequestResultsCall(std::uint32_t id) {
  return ara::com::remote::Encode(ara::com::remote::CallMessage{
      id, {std::string(Routine::kServiceName), "334"}, Routine::kRequestResults, ara::com::internal::Writer().U32(0).bytes()});
}

class RemoteServer : public ::testing::Test {
 protected:
  edge_testing::TempDir folder{"aracom"};
  std::string path = folder.file("com.sock");
};

// A client whose calls' replies fill its socket because it never reads them
// is dropped after the send time-out, instead of the runtime's workers
// waiting on it for ever.
TEST_F(RemoteServer, DropsAClientThatStopsReading) {
  Server server(path, Runtime::Get(), 200ms);
  TestUds uds;
  uds.OfferService();
  TestRoutine routine;
  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) { p.set_value({0x24}); };
  routine.OfferService();

  int fd = ConnectTo(path);
  // Echoes of 64 KiB: the calls allowed in flight fill the socket.
  const std::vector<std::uint8_t> big(64 * 1024, 0x5A);
  ara::com::internal::Bytes frames;
  for (std::uint32_t id = 1; id <= 200; ++id) {
    AppendFrame(frames, ara::com::remote::Encode(ara::com::remote::CallMessage{
                            id, {std::string(ara::com::test::Uds::kServiceName), "2"}, ara::com::test::Uds::kHandleMessage,
                            ara::com::internal::diag::EncodeHandleMessage(0x22, big, MetaInfo{})}));
  }
  std::thread sender([&] { SendAll(fd, frames); });

  // Others are still served, and the stuck client's stream ends.
  Client other(path);
  auto served = DiagnosticManager(other).RequestResults(0x0334);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), 0x24);
  EXPECT_TRUE(EndsWithin(fd, 10s));
  ::shutdown(fd, SHUT_RDWR);
  sender.join();
  ::close(fd);
}

// A client that sends calls without reading is read only while few of its
// calls are open, so the runtime's queues do not fill with its calls ahead of
// everyone else's.
TEST_F(RemoteServer, AGreedyClientDoesNotDelayOthers) {
  Server server(path, Runtime::Get());
  TestRoutine routine;
  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) {
    std::this_thread::sleep_for(1ms);  // some work per call
    p.set_value({0x24});
  };
  routine.OfferService();

  int greedy = ConnectTo(path);
  ara::com::internal::Bytes frames;
  for (std::uint32_t id = 1; id <= 2000; ++id) AppendFrame(frames, RequestResultsCall(id));
  std::thread sender([&] { SendAll(greedy, frames); });

  Client other(path);
  DiagnosticManager dm(other);
  for (int i = 0; i < 3; ++i) {
    auto served = dm.RequestResults(0x0334);
    // Behind the greedy client's calls it would wait far longer; the bound leaves room
    // for a loaded machine. No early return: the sender must be joined.
    if (served.wait_for(1s) != std::future_status::ready) {
      ADD_FAILURE() << "queued behind the greedy client";
      break;
    }
    EXPECT_EQ(served.get(), 0x24);
  }
  EXPECT_FALSE(EndsWithin(greedy, 100ms)) << "the greedy client is paused, not dropped";
  ::shutdown(greedy, SHUT_RDWR);
  sender.join();
  ::close(greedy);
}

// A peer with all its calls open still gets read while the runtime waits
// for a reply from it (here: to a call into the instance it provides).
TEST_F(RemoteServer, APausedPeerIsStillReadForRepliesToOurCalls) {
  Server server(path, Runtime::Get());
  // Calls run one at a time and the first is held: the peer's calls stay open.
  struct Held {
    std::mutex mu;
    std::vector<Promise<Routine::RequestResults::Output>> promises;
    bool release = false;
  };
  auto held = std::make_shared<Held>();
  TestRoutine routine(ara::com::MethodCallProcessingMode::kEventSingleThread);
  routine.onResults = [held](Promise<Routine::RequestResults::Output>& p) {
    std::lock_guard lock(held->mu);
    if (held->release) return p.set_value({0x24});
    held->promises.push_back(std::move(p));
  };
  routine.OfferService();

  int peer = ConnectTo(path);
  ara::com::internal::Bytes frames;
  AppendFrame(frames, ara::com::remote::Encode(ara::com::remote::OfferMessage{
                          7, {std::string(dd::DiagnosticDataDistribution::kServiceName), "1"}}));
  for (std::uint32_t id = 1; id <= 100; ++id) AppendFrame(frames, RequestResultsCall(id));
  SendAll(peer, frames);
  auto offerReply = ara::com::remote::ReadFrame(peer);
  ASSERT_TRUE(offerReply);
  ASSERT_TRUE(edge_testing::eventually([&] {
    std::lock_guard lock(held->mu);
    return !held->promises.empty();
  }));

  Proxy proxy(Proxy::HandleType(std::string(dd::DiagnosticDataDistribution::kServiceName), InstanceIdentifier("1")));
  auto answer = proxy.getDiagnosticDataValues(0, {0x039A});
  auto call = ara::com::remote::ReadFrame(peer);
  ASSERT_TRUE(call);
  const auto id = ara::com::remote::DecodeCall(*call).id;
  ASSERT_TRUE(ara::com::remote::WriteFrame(
      peer, ara::com::remote::Encode(ara::com::remote::ReplyMessage{
                id, {{}, std::make_exception_ptr(ara::com::CallFailed("provider says no"))}})));
  ASSERT_EQ(answer.wait_for(2s), std::future_status::ready) << "the reply was not read";
  EXPECT_THROW(answer.get(), ara::com::CallFailed);
  {
    std::lock_guard lock(held->mu);
    held->release = true;
    for (auto& p : held->promises) p.set_value({0x24});
  }
  ::close(peer);
}

// Connections that never send anything make room for a caller.
TEST_F(RemoteServer, IdleConnectionsDoNotLockOutACaller) {
  Server server(path, Runtime::Get());
  TestRoutine routine;
  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) { p.set_value({0x24}); };
  routine.OfferService();
  Client first(path);
  DiagnosticManager firstDm(first);
  EXPECT_EQ(firstDm.RequestResults(0x0334).get(), 0x24);  // heard: it keeps its place

  std::vector<int> idle;
  for (int i = 0; i < 9; ++i) idle.push_back(ConnectTo(path));
  Client tenth(path);
  auto served = DiagnosticManager(tenth).RequestResults(0x0334);
  ASSERT_EQ(served.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(served.get(), 0x24);
  EXPECT_EQ(firstDm.RequestResults(0x0334).get(), 0x24);
  for (int fd : idle) ::close(fd);
}

TEST_F(RemoteTest, StaleSocketFileIsReplacedButALiveOneIsNot) {
  EXPECT_THROW(Server(path, Runtime::Get()), std::runtime_error);
  std::string stale = folder.file("stale.sock");
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  {
    Server replacement(stale, Runtime::Get());
    EXPECT_NO_THROW(Client{stale});
  }
  EXPECT_FALSE(std::filesystem::exists(stale));
}

}  // namespace
