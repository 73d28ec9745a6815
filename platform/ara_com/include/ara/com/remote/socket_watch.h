// One thread that watches sockets nobody reads for the moment and tells
// their owners when something arrives. A connection's reader that runs a
// short call itself leaves its socket to the watch instead of waking another
// thread to read in its place: that thread is woken only when a frame does
// come while the call runs, and the reader takes the socket back afterwards.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace ara::com::remote {

// The owner of a watched socket.
class Readable {
 public:
  virtual ~Readable() = default;
  // Something arrived on the socket, or its peer hung up; runs on the
  // watch's thread, which waits for it.
  virtual void OnReadable() = 0;
};

class SocketWatch {
 public:
  // Throws std::runtime_error when it cannot start.
  SocketWatch();
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Takes fd into the watch, not armed yet; false when it cannot.
  bool Add(int fd, std::weak_ptr<Readable> owner);
  // Before fd is closed.
  void Remove(int fd);
  // Once fd has something to read or its peer has gone, the owner is told,
  // once per arming (at once when something is there already). False when
  // fd cannot be watched.
  bool Arm(int fd);
  // The owner reads fd itself again; a notice already under way may still
  // come.
  void Disarm(int fd);
  // Ends the watch's thread; owners are told nothing afterwards. Never from
  // OnReadable.
  void Stop();

 private:
  void Run();

  int epoll_ = -1;
  int wake_ = -1;
  std::mutex mu_;
  std::unordered_map<int, std::weak_ptr<Readable>> owners_;  // guarded by mu_
  std::thread thread_;
};

}  // namespace ara::com::remote
