// A TCP relay on a free loopback port that forwards to a target and records
// the bytes of both directions, to see exactly what a client sent to a real
// broker. One connection at a time; the destructor stops and joins.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class TcpTap {
 public:
  TcpTap(std::string targetHost, int targetPort);
  ~TcpTap();
  TcpTap(const TcpTap&) = delete;
  TcpTap& operator=(const TcpTap&) = delete;

  int port() const { return port_; }
  std::string clientToServer() const;
  std::string serverToClient() const;

 private:
  void run();
  void relay(int client, int server);

  std::string targetHost_;
  int targetPort_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::string up_, down_;
  std::thread thread_;
};

}  // namespace testsupport
