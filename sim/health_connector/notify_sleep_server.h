// The health connector's NotifySleep socket: a unix-domain stream socket on
// which the update engine sends one JSON line naming the modules it is about
// to stop, and the health connector answers one line. How it answers is set
// by mode, so that tests and people can play a slow, broken or silent peer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

class NotifySleepServer {
 public:
  enum class Mode {
    Done,    // {"NotifySleepDone":{}} and a newline
    CrLf,    // the same, ended by a carriage return and a newline
    Silent,  // no answer; the connection stays open
    Close,   // the connection is closed without an answer
    Empty,   // {} and a newline
  };

  // Called on the server's thread with one line per request.
  using Printer = std::function<void(const std::string& line)>;

  NotifySleepServer();
  ~NotifySleepServer();
  NotifySleepServer(const NotifySleepServer&) = delete;
  NotifySleepServer& operator=(const NotifySleepServer&) = delete;

  // Listens on the path (a file left there is replaced). False when it cannot.
  bool start(const std::string& path);
  // Closes the socket and every connection, and removes the file.
  void stop();

  void setMode(Mode mode);
  Mode mode() const;
  void setPrinter(Printer printer);

  // Every request line so far, without its line end, oldest first.
  std::vector<std::string> requests() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // "sleep" command words: "done", "crlf", "silent", "close" or "empty" set
  // the mode; anything else changes nothing. Answers the line to print.
  std::string command(std::string_view word);

  // What is printed for a request line: its module names, or the line itself
  // when it is not such a JSON request.
  static std::string describe(const std::string& line);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
