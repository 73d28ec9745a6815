// A local client of tunnelgate: connects to [::1]:<port>, asks for a tunnel
// to localhost:<backend port> as "IOT.Test" and keeps the proxy's answer.
#pragma once

#include <chrono>
#include <string>

namespace tunnel_gate::testing {

class Tunnel_client {
 public:
  // Connects and sends the CONNECT request; `answer` then holds the status
  // line and headers (empty when the proxy closed without one). A receive
  // buffer above 0 makes a client whose window stays that small.
  Tunnel_client(int proxy_port, int backend_port, int receive_buffer = 0);
  ~Tunnel_client();
  Tunnel_client(const Tunnel_client&) = delete;
  Tunnel_client& operator=(const Tunnel_client&) = delete;

  bool granted() const { return m_answer == "HTTP/1.1 200 OK\r\n\r\n"; }
  const std::string& answer() const { return m_answer; }
  int fd() const { return m_fd; }

  bool send_all(const std::string& bytes) const;
  // One byte as TCP urgent data.
  bool send_urgent(char byte) const;
  // Exactly that many bytes, or fewer when the stream ended or failed first.
  std::string receive(std::size_t size) const;
  // Everything until the end of the stream; `reset` tells whether it ended
  // with a reset rather than a FIN.
  std::string receive_until_end(bool* reset = nullptr) const;
  // True when the proxy ended the connection (FIN or reset) within the limit.
  bool closed_within(std::chrono::milliseconds limit) const;
  void shut_write() const;
  // Closes with a reset instead of a FIN.
  void reset();
  // Closes as a program does when it is done (a reset still when bytes are
  // left unread).
  void close();

 private:
  int m_fd = -1;
  std::string m_answer;
};

}  // namespace tunnel_gate::testing
