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
#include <string>

#include "ara/com/internal/runtime.h"
#include "ara/com/remote/client.h"
#include "ara/com/remote/protocol.h"
#include "ara/com/remote/server.h"
#include "ara/com/testing/data_distribution_provider.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "platform/ara_com/tests/test_skeletons.h"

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

std::string FreshSocketPath() {
  std::string dir = std::filesystem::temp_directory_path() / "aracom-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return dir + "/com.sock";
}

// The runtime of this process served on a socket of its own, with a client
// connected to it as another process would be.
class RemoteTest : public ::testing::Test {
 protected:
  RemoteTest() : path(FreshSocketPath()), server(path, Runtime::Get()), client(path), dm(client) {}
  ~RemoteTest() override { std::filesystem::remove_all(std::filesystem::path(path).parent_path()); }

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

// A client that calls and never reads its replies fills its socket; the
// workers sending to it give up after the send time-out and the client is
// dropped, instead of the runtime's workers waiting on it for ever.
TEST(RemoteServer, DropsAClientThatStopsReading) {
  std::string path = FreshSocketPath();
  Server server(path, Runtime::Get(), 200ms);
  TestRoutine routine;
  routine.onResults = [](Promise<Routine::RequestResults::Output>& p) { p.set_value({0x24}); };
  routine.OfferService();

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ara::com::internal::Bytes frames;
  for (std::uint32_t id = 1; id <= 40000; ++id) {
    auto body = ara::com::remote::Encode(ara::com::remote::CallMessage{
        id, {std::string(Routine::kServiceName), "334"}, Routine::kRequestResults, ara::com::internal::Writer().U32(0).bytes()});
    auto header = ara::com::internal::Writer().U32(static_cast<std::uint32_t>(body.size())).bytes();
    frames.insert(frames.end(), header.begin(), header.end());
    frames.insert(frames.end(), body.begin(), body.end());
  }
  for (std::size_t sent = 0; sent < frames.size();) {
    ssize_t n = ::send(fd, frames.data() + sent, frames.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }

  // Others are still served, and the stuck client's stream ends.
  Client other(path);
  auto served = DiagnosticManager(other).RequestResults(0x0334);
  ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(served.get(), 0x24);
  bool ended = false;
  auto until = std::chrono::steady_clock::now() + 10s;
  char buf[65536];
  while (!ended && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    ended = ::recv(fd, buf, sizeof buf, 0) <= 0;
  }
  EXPECT_TRUE(ended);
  ::close(fd);
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST_F(RemoteTest, StaleSocketFileIsReplacedButALiveOneIsNot) {
  EXPECT_THROW(Server(path, Runtime::Get()), std::runtime_error);
  std::string stale = FreshSocketPath();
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
  std::filesystem::remove_all(std::filesystem::path(stale).parent_path());
}

}  // namespace
