// Owns one socket descriptor: moving hands it on and leaves -1 behind, and
// the owner shuts the socket down and closes it when it goes.
#pragma once

namespace tunnel_gate {

class Network_socket {
 public:
  Network_socket() = default;
  explicit Network_socket(int fd) noexcept : m_fd(fd) {}
  ~Network_socket();

  Network_socket(Network_socket&& other) noexcept;
  Network_socket& operator=(Network_socket&& other) noexcept;
  Network_socket(const Network_socket&) = delete;
  Network_socket& operator=(const Network_socket&) = delete;

  void swap(Network_socket& other) noexcept;

  // Shuts both directions down and closes; nothing without a descriptor.
  // Calls the C library directly: the owner may outlive the layer.
  void shutdown_and_close();
  // Closes with a reset, so that the peer sees the connection fail instead
  // of a clean end of stream; what the socket still holds to send is thrown
  // away. Nothing without a descriptor.
  void reset_and_close();

  int get_fd() const noexcept { return m_fd; }

 private:
  int m_fd = -1;
};

}  // namespace tunnel_gate
