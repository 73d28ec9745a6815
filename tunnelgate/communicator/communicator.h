// The proxy's status replies and its plain reads and writes of request and
// reply texts.
#pragma once

#include <map>
#include <string>

#include "tunnelgate/communicator/http_reply.h"
#include "tunnelgate/communicator/network_socket.h"
#include "tunnelgate/communicator/system_calls.h"

namespace tunnel_gate {

class Communicator {
 public:
  explicit Communicator(System_calls& system_calls);
  virtual ~Communicator() = default;
  Communicator(const Communicator&) = delete;
  Communicator& operator=(const Communicator&) = delete;

  virtual std::string read_message(const Network_socket& socket);
  virtual bool send_message(const Network_socket& socket, Http_reply code);
  // True only when the whole text went out in one send; a partial write is
  // not continued.
  virtual bool send_string(int fd, const std::string& text);
  // One receive of at most 4096 bytes; empty at end of stream or failure.
  virtual std::string read_string(int fd);
  // A code without a text gets the 500 reply.
  virtual std::string get_http_string(Http_reply code);

 private:
  System_calls& m_system_calls;
  const std::map<Http_reply, std::string> m_replies;
};

}  // namespace tunnel_gate
