// Checks the first message of a local client: an HTTP CONNECT request in
// authority form with a matching Host line and basic proxy credentials whose
// user part is the operation id. Syntax only: whether the operation may reach
// the target is for the VI connector to decide.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tunnelgate/core/authorization_scan.h"
#include "tunnelgate/core/compiled_expressions.h"
#include "tunnelgate/core/connect_request.h"
#include "tunnelgate/core/request_line_scan.h"

namespace tunnel_gate {

class Https_protocol {
 public:
  Https_protocol();
  virtual ~Https_protocol() = default;
  Https_protocol(const Https_protocol&) = delete;
  Https_protocol& operator=(const Https_protocol&) = delete;

  // Compiles the three expressions (or takes the set another parser compiled
  // from the same ones); false when one does not compile or has not its
  // number of groups. A parser that answered false must not parse.
  virtual bool init_parser();
  virtual Connect_request parse_message(const std::string& message);

  std::string request_line_expression() const;
  std::string host_line_expression() const;
  std::string authorization_expression() const;

 protected:
  // The pieces of the expressions; tests may change them before init_parser.
  std::string m_method;
  std::string m_separator;
  std::string m_line_end;
  std::string m_scheme;
  std::string m_ipv6_host;
  std::string m_name_host;
  std::string m_port;
  std::string m_version;
  std::string m_credentials;
  std::string m_host_prefix;
  std::string m_authorization_prefix;
  std::string m_host_one_group;
  std::string m_host_three_groups;
  std::string m_host_and_port_short;
  std::string m_host_and_port_long;

 private:
  std::string decode_oid(const Authorization_match& authorization);
  std::uint16_t store_port(const Request_line_match& request_line);
  std::string store_address(const Request_line_match& request_line);
  bool check_line_endings(const Request_line_match& request_line, const Host_line_match& host_line,
                          const Authorization_match& authorization) const;

  // Compiled to prove the expressions; the scans (find_request_line,
  // find_host_line, find_authorization) match them in linear time. Empty
  // until init_parser succeeds.
  std::shared_ptr<const Compiled_expressions> m_expressions;
};

}  // namespace tunnel_gate
