/*
 * Runs a Unix-domain stream socket server on its own thread with an asio io_context. start binds
 * and listens, then spawns an accept coroutine, and each accepted connection gets a serve
 * coroutine that reads newline-ended lines, records them and answers each as the current mode
 * says. Recorded lines and the printer sit behind one mutex with a condition variable, so
 * waitForRequests can block until enough lines have arrived; the mode is an atomic read once per
 * request. stop halts the io_context, joins the thread and swaps in a fresh Impl that carries over
 * the mode, printer and requests, so start can be called again.
 */
#include "sim/health_connector/notify_sleep_server.h"

#include <atomic>
#include <thread>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

namespace sim {

namespace asio = boost::asio;
using asio::local::stream_protocol;

struct NotifySleepServer::Impl {
  asio::io_context io;
  std::optional<stream_protocol::acceptor> acceptor;
  std::thread thread;
  std::string path;
  // Atomic because setMode runs on the caller's thread while serve reads the mode on the io
  // thread.
  std::atomic<Mode> mode{Mode::Done};

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<std::string> requests;  // guarded by mutex
  Printer printer;                    // guarded by mutex

  // The printer is copied under the lock, so a setPrinter call during printing cannot swap it out
  // from under the call; waiters are woken only after the lock is released.
  void record(const std::string& line) {
    Printer print;
    {
      std::lock_guard lock(mutex);
      requests.push_back(line);
      print = printer;
    }
    changed.notify_all();
    // Outside the lock: the printer may block on the terminal.
    if (print) print(describe(line));
  }

  // The socket on the heap: GCC 12 mishandles coroutine parameters of class
  // types that own resources.
  asio::awaitable<void> serve(std::shared_ptr<stream_protocol::socket> socket) {
    std::string buffer;
    for (;;) {
      boost::system::error_code ec;
      // read_until may read past the newline, so any extra bytes stay in buffer for the next
      // round; length counts the '\n'. Example: buffer "a\nb" gives length 2, line "a", and "b" is
      // left.
      auto dynamic = asio::dynamic_buffer(buffer);
      const std::size_t length =
          co_await asio::async_read_until(*socket, dynamic, '\n', asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;  // the client is gone (or sent a last line without its end)
      std::string line = buffer.substr(0, length - 1);
      buffer.erase(0, length);
      // One trailing CR is dropped, so "second\r\n" is recorded as "second".
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The mode is taken before the request becomes visible, so that a test
      // that sees the request and then changes the mode never changes how
      // this request is answered.
      const Mode current = mode.load();
      record(line);
      std::string answer;
      switch (current) {
        case Mode::Done:
          answer = "{\"NotifySleepDone\":{}}\n";
          break;
        case Mode::CrLf:
          answer = "{\"NotifySleepDone\":{}}\r\n";
          break;
        case Mode::Empty:
          answer = "{}\n";
          break;
        case Mode::Silent:
          // Silent writes nothing but keeps reading, so the connection stays open for later
          // requests.
          continue;
        case Mode::Close:
          // Returning destroys the frame that holds the socket pointer from accept, so the peer
          // reads end of stream.
          co_return;
      }
      const auto bytes = asio::buffer(answer);
      co_await asio::async_write(*socket, bytes, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      boost::system::error_code ec;
      // A new socket per connection, shared with the serve coroutine that outlives this loop
      // iteration.
      auto socket = std::make_shared<stream_protocol::socket>(io);
      co_await acceptor->async_accept(*socket, asio::redirect_error(asio::use_awaitable, ec));
      // An accept error, such as the acceptor going away at stop, ends the accept loop for good.
      if (ec) co_return;
      // Detached, so connections are served side by side on the single io thread.
      asio::co_spawn(io, serve(socket), asio::detached);
    }
  }
};

NotifySleepServer::NotifySleepServer() : impl_(std::make_unique<Impl>()) {}

NotifySleepServer::~NotifySleepServer() { stop(); }

bool NotifySleepServer::start(const std::string& path) {
  // Stops any running server first. A stale socket file at the path is removed, since bind fails
  // when the file already exists.
  stop();
  ::unlink(path.c_str());
  boost::system::error_code ec;
  impl_->acceptor.emplace(impl_->io);
  // Each step runs only if the previous one succeeded; any failure drops the acceptor and returns
  // false before a thread exists.
  impl_->acceptor->open(stream_protocol(), ec);
  if (!ec) impl_->acceptor->bind(stream_protocol::endpoint(path), ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    impl_->acceptor.reset();
    return false;
  }
  impl_->path = path;
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  // The raw Impl pointer stays valid because stop joins this thread before replacing impl_.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
  return true;
}

void NotifySleepServer::stop() {
  // With no thread running this is a no-op, which keeps stop after stop and the destructor after
  // stop harmless.
  if (!impl_->thread.joinable()) return;
  // run returns, and pending coroutines are left suspended rather than resumed.
  impl_->io.stop();
  impl_->thread.join();
  // Mode, printer and requests stay; the connections close with their frames.
  const Mode mode = impl_->mode.load();
  Printer printer;
  std::vector<std::string> requests;
  {
    std::lock_guard lock(impl_->mutex);
    printer = impl_->printer;
    requests = impl_->requests;
  }
  ::unlink(impl_->path.c_str());
  // Destroying the old Impl destroys its io_context, acceptor and suspended frames; the new one
  // has a fresh io_context, ready for start.
  impl_ = std::make_unique<Impl>();
  impl_->mode = mode;
  impl_->printer = std::move(printer);
  impl_->requests = std::move(requests);
}

void NotifySleepServer::setMode(Mode mode) { impl_->mode = mode; }

NotifySleepServer::Mode NotifySleepServer::mode() const { return impl_->mode.load(); }

void NotifySleepServer::setPrinter(Printer printer) {
  std::lock_guard lock(impl_->mutex);
  impl_->printer = std::move(printer);
}

std::vector<std::string> NotifySleepServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool NotifySleepServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // true as soon as at least count lines are recorded (count 0 at once); false if the timeout
  // passes first.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

// Exact, case-sensitive match against the five names; any other word leaves the mode as it was.
std::string NotifySleepServer::command(std::string_view word) {
  static const std::pair<std::string_view, Mode> kModes[] = {
      {"done", Mode::Done}, {"crlf", Mode::CrLf}, {"silent", Mode::Silent}, {"close", Mode::Close},
      {"empty", Mode::Empty}};
  for (const auto& [name, value] : kModes) {
    if (word == name) {
      setMode(value);
      return "NotifySleep answers: " + std::string(name);
    }
  }
  return "unknown NotifySleep mode '" + std::string(word) +
         "', the mode stays unchanged (modes: done | crlf | silent | close | empty)";
}

std::string NotifySleepServer::describe(const std::string& line) {
  // With exceptions off, bad input yields a discarded value instead of throwing.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (json.is_discarded()) return "NotifySleep request that is not JSON: " + line;
  // moduleNames is only taken from an object under "NotifySleep"; anything else becomes null.
  // Example: {"other":1} gives null, which is not an array.
  const auto names = json.is_object() && json.contains("NotifySleep") && json["NotifySleep"].is_object()
                         ? json["NotifySleep"].value("moduleNames", nlohmann::json())
                         : nlohmann::json();
  if (!names.is_array()) return "NotifySleep request without module names: " + line;
  std::string text = "NotifySleep request for modules:";
  // Strings are shown bare and other entries as JSON text, so ["a",1] gives " a 1".
  for (const auto& name : names) text += " " + (name.is_string() ? name.get<std::string>() : name.dump());
  if (names.empty()) text += " (none)";
  return text;
}

}  // namespace sim
