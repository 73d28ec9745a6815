// What a client's CONNECT request asks for.
#pragma once

#include <cstdint>
#include <string>

#include "tunnelgate/core/parse_result.h"

namespace tunnel_gate {

struct Connect_request {
  std::string oid;      // operation id: the user part of the credentials
  std::string address;  // target host, IPv6 without brackets
  std::uint16_t port = 0;
  Parse_result result = Parse_result::invalid_message;
};

}  // namespace tunnel_gate
