// Calls from other processes under load and while handlers block: every
// caller gets its own answers, a blocked handler holds up nobody else, and a
// call in flight ends as soon as its peer goes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ara/com/application_error.h"
#include "ara/com/internal/runtime.h"
#include "ara/com/remote/client.h"
#include "ara/com/remote/protocol.h"
#include "ara/com/remote/server.h"
#include "ara/com/testing/diagnostic_manager.h"
#include "platform/ara_com/tests/test_skeletons.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ara::com::MetaInfo;
using ara::com::Promise;
using ara::com::internal::Runtime;
using ara::com::remote::Client;
using ara::com::remote::Server;
using ara::com::test::TestRoutine;
using ara::com::test::TestUds;
using ara::com::testing::DiagnosticManager;

constexpr std::uint8_t kHold = 0xB1;

// A routine whose starts with argument kHold wait for the gate to open (at
// most five seconds, so that a failing test still ends).
class HeldRoutine {
 public:
  HeldRoutine() {
    routine.onStart = [this](const MetaInfo&, std::uint8_t argument, Promise<void>& p) {
      if (argument == kHold) {
        ++entered;
        gate.wait_for(5s);
        ++returned;
      }
      p.set_value();
    };
    routine.OfferService();
  }
  ~HeldRoutine() { Open(); }

  void Open() {
    if (!opened.exchange(true)) opener.set_value();
  }

  std::promise<void> opener;
  std::shared_future<void> gate = opener.get_future().share();
  std::atomic<bool> opened{false};
  std::atomic<int> entered{0};
  std::atomic<int> returned{0};
  // Last: its calls are done before the gate goes.
  TestRoutine routine;
};

class RemoteCalls : public ::testing::Test {
 protected:
  edge_testing::TempDir folder{"aracalls"};
  std::string path = folder.file("com.sock");
};

// Several clients, several threads each, each keeping a few calls open at
// once; every answer must be the caller's own (the echo of its data, or the
// error its data asks for), and none may be lost (each wait is bounded).
TEST_F(RemoteCalls, ManyConcurrentCallersGetTheirOwnAnswers) {
  Server server(path, Runtime::Get());
  TestUds uds;
  uds.OfferService();
  constexpr int kClients = 3;
  constexpr int kThreadsPerClient = 3;
  constexpr int kRounds = 150;
  constexpr int kOpen = 4;
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c) clients.push_back(std::make_unique<Client>(path));

  std::atomic<int> wrong{0};
  std::atomic<int> lost{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kClients; ++c) {
    for (int t = 0; t < kThreadsPerClient; ++t) {
      callers.emplace_back([&, c, t] {
        DiagnosticManager dm(*clients[static_cast<std::size_t>(c)]);
        for (int round = 0; round < kRounds && lost == 0; ++round) {
          std::vector<std::vector<std::uint8_t>> sent;
          std::vector<std::future<std::vector<std::uint8_t>>> answers;
          for (int k = 0; k < kOpen; ++k) {
            // Lengths vary so that frames of different sizes meet in the buffers.
            std::vector<std::uint8_t> data(static_cast<std::size_t>(4 + (round * kOpen + k) % 40),
                                           static_cast<std::uint8_t>(k));
            data[0] = static_cast<std::uint8_t>(c);
            data[1] = static_cast<std::uint8_t>(t);
            data[2] = static_cast<std::uint8_t>(round);
            // Every seventh call asks for a negative answer.
            const std::uint8_t sid = (round + k) % 7 == 0 ? 0x19 : 0x22;
            answers.push_back(dm.HandleMessage(sid, data));
            sent.push_back(sid == 0x22 ? data : std::vector<std::uint8_t>{});
          }
          for (int k = 0; k < kOpen; ++k) {
            auto& answer = answers[static_cast<std::size_t>(k)];
            if (answer.wait_for(10s) != std::future_status::ready) {
              ++lost;
              break;
            }
            const auto& expected = sent[static_cast<std::size_t>(k)];
            try {
              if (answer.get() != expected || expected.empty()) ++wrong;
            } catch (const ara::com::ApplicationError&) {
              if (!expected.empty()) ++wrong;
            } catch (...) {
              ++wrong;
            }
          }
        }
      });
    }
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(lost, 0) << "answers that never came";
  EXPECT_EQ(wrong, 0) << "answers that were not the caller's own";
}

// Handlers that block hold up neither the other calls of the same client nor
// those of other clients.
TEST_F(RemoteCalls, BlockedHandlersDoNotHoldUpOtherCalls) {
  Server server(path, Runtime::Get());
  HeldRoutine held;
  Client first(path);
  Client second(path);
  DiagnosticManager firstDm(first);
  DiagnosticManager secondDm(second);

  const auto served = [](DiagnosticManager& dm) {
    auto answer = dm.Start(0x0334, 0x01);
    if (answer.wait_for(5s) != std::future_status::ready) return false;
    answer.get();
    return true;
  };
  // Calls one after the other first, so that reading has passed between
  // threads before a handler blocks.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(served(firstDm));

  std::vector<std::future<void>> blocked;
  for (int i = 0; i < 3; ++i) blocked.push_back(firstDm.Start(0x0334, kHold));
  ASSERT_TRUE(edge_testing::eventually([&] { return held.entered == 3; }, 5s)) << "the held calls did not run side by side";

  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(served(firstDm)) << "call " << i << " of the same client waited for a blocked handler";
    ASSERT_TRUE(served(secondDm)) << "call " << i << " of another client waited for a blocked handler";
  }
  EXPECT_EQ(held.returned, 0);
  held.Open();
  for (auto& answer : blocked) {
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_NO_THROW(answer.get());
  }
}

// The runtime's side goes while a handler of a call is blocked: the caller
// learns it at once, and the runtime's side does not wait for the handler.
TEST_F(RemoteCalls, ACallInFlightFailsWhenTheServingSideGoes) {
  auto server = std::make_unique<Server>(path, Runtime::Get());
  HeldRoutine held;
  Client client(path);
  DiagnosticManager dm(client);
  auto answer = dm.Start(0x0334, kHold);
  ASSERT_TRUE(edge_testing::eventually([&] { return held.entered == 1; }, 5s));

  server.reset();
  EXPECT_EQ(held.returned, 0) << "the server waited for the blocked handler";
  ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
  EXPECT_THROW(answer.get(), ara::com::ServiceNotAvailable);
  EXPECT_TRUE(edge_testing::eventually([&] { return !client.Connected(); }, 2s));
}

// A client goes while a handler of its call is blocked: its call fails at
// once, and the server goes on serving others; the late reply goes nowhere.
TEST_F(RemoteCalls, ACallInFlightFailsWhenItsClientGoes) {
  Server server(path, Runtime::Get());
  HeldRoutine held;
  auto leaving = std::make_unique<Client>(path);
  auto answer = DiagnosticManager(*leaving).Start(0x0334, kHold);
  ASSERT_TRUE(edge_testing::eventually([&] { return held.entered == 1; }, 5s));

  leaving.reset();
  EXPECT_EQ(held.returned, 0) << "the client waited for the blocked handler";
  ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
  EXPECT_THROW(answer.get(), ara::com::ServiceNotAvailable);

  Client staying(path);
  DiagnosticManager dm(staying);
  for (int i = 0; i < 5; ++i) {
    auto served = dm.Start(0x0334, 0x01);
    ASSERT_EQ(served.wait_for(5s), std::future_status::ready);
    EXPECT_NO_THROW(served.get());
  }
  held.Open();
  EXPECT_TRUE(edge_testing::eventually([&] { return held.returned == 1; }, 5s));
}

// A runtime's side that reads one call and then does what a case says,
// while the caller waits for its reply on the socket itself: every ending
// reaches the caller at once.
TEST_F(RemoteCalls, ACallerWaitingOnTheSocketGetsTheReplyOrTheEnd) {
  namespace remote = ara::com::remote;
  struct Case {
    const char* name;
    std::function<void(int fd, std::uint32_t id)> peer;
    bool answered;
  };
  const std::vector<Case> cases = {
      {"answers", [](int fd, std::uint32_t id) { remote::WriteFrame(fd, remote::Encode(remote::ReplyMessage{id, {}})); },
       true},
      {"closes", [](int, std::uint32_t) {}, false},
      {"answers another call",
       [](int fd, std::uint32_t id) { remote::WriteFrame(fd, remote::Encode(remote::ReplyMessage{id + 1, {}})); }, false},
      {"sends garbage", [](int fd, std::uint32_t) { remote::WriteFrame(fd, {0x77}); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::thread peer([&] {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (auto call = remote::ReadFrame(fd)) c.peer(fd, remote::DecodeCall(*call).id);
      // The answered case keeps its end open until the client has gone.
      if (c.answered) remote::ReadFrame(fd);
      ::close(fd);
    });
    {
      Client client(path);
      auto answer = DiagnosticManager(client).Start(0x0334, 0x01);
      ASSERT_EQ(answer.wait_for(2s), std::future_status::ready);
      if (c.answered) {
        EXPECT_NO_THROW(answer.get());
        EXPECT_TRUE(client.Connected());
      } else {
        EXPECT_THROW(answer.get(), ara::com::ServiceNotAvailable);
        EXPECT_FALSE(client.Connected());
      }
    }
    peer.join();
    ::close(listener);
  }
}

}  // namespace
