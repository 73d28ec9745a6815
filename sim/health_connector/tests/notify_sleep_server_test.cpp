/*
 * Tests NotifySleepServer over a real Unix socket in a temporary directory, using a blocking POSIX
 * client. The fixture starts the server at hc.sock before each test and its destructor stops it.
 * Cases cover the answer for each mode, a silent peer keeping its connection, mode commands, a
 * restart keeping mode and printer, and the text describe gives for requests.
 */
#include "sim/health_connector/notify_sleep_server.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Mode = sim::NotifySleepServer::Mode;

// A plain blocking client of the socket, independent of the engine's.
class PlainClient {
 public:
  // connected_ records whether connect succeeded; a path longer than sun_path is cut short by
  // strncpy, which keeps the terminating zero.
  explicit PlainClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~PlainClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  // Bytes up to and including a newline, or up to the end of the stream
  // (then `closed` is set); bounded by a 10-second limit.
  std::string answer(bool* closed = nullptr) {
    std::string bytes;
    char c = 0;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // Ten seconds with no data ends the read and returns what came so far, without setting
      // closed.
      if (::poll(&p, 1, 10000) != 1) break;
      const auto n = ::read(fd_, &c, 1);
      // Zero means the peer closed and a negative value is an error; both count as closed.
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        break;
      }
      bytes += c;
      if (c == '\n') break;
    }
    return bytes;
  }

 private:
  int fd_;
  bool connected_ = false;
};

class SimNotifySleep : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start(path_)); }
  edge_testing::TempDir dir_{"notify"};
  // path_ follows dir_, so it is built from an existing directory; server_ is last, so it is
  // destroyed, and stopped, before the directory.
  std::string path_ = (dir_.path() / "hc.sock").string();
  sim::NotifySleepServer server_;
};

TEST_F(SimNotifySleep, AnswersEachRequestAsTheModeSays) {
  struct Case {
    Mode mode;
    std::string answer;
    bool closed;
  };
  const Case cases[] = {
      {Mode::Done, "{\"NotifySleepDone\":{}}\n", false},
      {Mode::CrLf, "{\"NotifySleepDone\":{}}\r\n", false},
      {Mode::Empty, "{}\n", false},
      {Mode::Close, "", true},
  };
  std::size_t sent = 0;
  for (const auto& c : cases) {
    server_.setMode(c.mode);
    // A new client per case, since Close ends the connection.
    PlainClient client(path_);
    ASSERT_TRUE(client.connected());
    client.send("{\"NotifySleep\":{\"moduleNames\":[\"a\"]}}\n");
    bool closed = false;
    EXPECT_EQ(client.answer(&closed), c.answer);
    EXPECT_EQ(closed, c.closed);
    ++sent;
  }
  EXPECT_EQ(server_.requests().size(), sent);
  // The request is recorded without its newline.
  EXPECT_EQ(server_.requests().back(), "{\"NotifySleep\":{\"moduleNames\":[\"a\"]}}");
}

TEST_F(SimNotifySleep, ASilentPeerKeepsTheConnectionWithoutAnswering) {
  server_.setMode(Mode::Silent);
  PlainClient client(path_);
  client.send("first\n");
  // The mode is read when a request arrives, so waiting here makes sure the first request was
  // handled as Silent before the mode changes.
  ASSERT_TRUE(server_.waitForRequests(1, 10s));
  // The first answer to arrive belongs to the second request.
  server_.setMode(Mode::Empty);
  client.send("second\r\n");
  EXPECT_EQ(client.answer(), "{}\n");
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"first", "second"}));
}

TEST_F(SimNotifySleep, CommandsAndPrintedRequests) {
  std::vector<std::string> printed;
  std::mutex lock;
  // The printer runs on the server thread, so the vector is guarded by a mutex.
  server_.setPrinter([&](const std::string& line) {
    std::lock_guard guard(lock);
    printed.push_back(line);
  });
  EXPECT_EQ(server_.command("crlf"), "NotifySleep answers: crlf");
  EXPECT_EQ(server_.mode(), Mode::CrLf);
  EXPECT_EQ(server_.command("later"),
            "unknown NotifySleep mode 'later', the mode stays unchanged (modes: done | crlf | silent | close | empty)");
  EXPECT_EQ(server_.mode(), Mode::CrLf);
  // A restart keeps the mode and the printer.
  server_.stop();
  // After the restart the mode is still crlf, which the next answer shows.
  ASSERT_TRUE(server_.start(path_));

  // A request that is not JSON is printed as it came and answered as the mode says.
  PlainClient client(path_);
  client.send("not json\n");
  EXPECT_EQ(client.answer(), "{\"NotifySleepDone\":{}}\r\n");
  // record prints before the answer is written, so once the answer is read the printed line is
  // already there.
  std::lock_guard guard(lock);
  EXPECT_EQ(printed, (std::vector<std::string>{"NotifySleep request that is not JSON: not json"}));

  const std::pair<std::string, std::string> described[] = {
      {R"({"NotifySleep":{"moduleNames":["a","b"]}})", "NotifySleep request for modules: a b"},
      {R"({"NotifySleep":{"moduleNames":[]}})", "NotifySleep request for modules: (none)"},
      {R"({"other":1})", R"(NotifySleep request without module names: {"other":1})"},
  };
  // describe needs no running server and is called on its own.
  for (const auto& [line, text] : described) EXPECT_EQ(sim::NotifySleepServer::describe(line), text);
}

}  // namespace
