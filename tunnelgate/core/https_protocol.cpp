/*
 * Turns a client's first message into a Connect_request by running three linear scans (request
 * line, Host line, Proxy-Authorization) and checking their results against each other in a fixed
 * order. init_parser must succeed first: it compiles the assembled expressions only to prove they
 * build and have the expected group counts, and parse_message returns the default request while
 * m_expressions is empty. The message is logged with credentials masked before any check, using
 * the token found up front. Each failed check logs and returns the request as it stands, so result
 * stays invalid_message until port and address pass, then becomes invalid_oid for credential
 * failures.
 */
#include "tunnelgate/core/https_protocol.h"

#include <algorithm>
#include <exception>

#include "tunnelgate/core/credential_mask.h"
#include "tunnelgate/utils/base64_utils/base64_utils.h"
#include "tunnelgate/utils/logging/tg_log.h"

namespace tunnel_gate {
namespace {

// A line ending counts as correct when the captured trailing whitespace holds CRLF anywhere: "
// \r\n" passes, a bare "\n" fails.
bool holds_line_break(const std::string& space) { return space.find("\r\n") != std::string::npos; }

}  // namespace

// The composite members are built from earlier ones, and members initialize in declaration order,
// so in the header each composite must stay declared after the pieces it joins.
Https_protocol::Https_protocol()
    : m_method(R"((^CONNECT|(\w+)))"),
      m_separator(R"(\s+)"),
      m_line_end(R"((\s+))"),
      m_scheme(R"((https?\://)?)"),
      m_ipv6_host(R"(\[[\da-f\:]+\])"),
      m_name_host(R"([^:\s]+[a-z][^:\s]+)"),
      m_port(R"((\d+))"),
      m_version(R"(HTTP/1\.(\d+))"),
      m_credentials(R"(([^\s]+={0,2})*)"),
      m_host_prefix(R"(Host\:\s*)"),
      m_authorization_prefix(R"(Proxy-Authorization\:\s+basic\s+)"),
      m_host_one_group("(" + m_ipv6_host + "|" + m_name_host + ")"),
      m_host_three_groups("((" + m_ipv6_host + ")|(" + m_name_host + "))"),
      m_host_and_port_short(m_host_one_group + ":" + m_port),
      m_host_and_port_long(m_host_three_groups + ":" + m_port) {}

std::string Https_protocol::request_line_expression() const {
  // Nine groups: the method (1) with the non-CONNECT word (2), scheme (3), host (4) split into
  // bracketed (5) and name (6), port (7), minor version (8) and trailing whitespace (9);
  // init_parser checks this count.
  return m_method + m_separator + m_scheme + m_host_and_port_long + m_separator + m_version + m_line_end;
}

std::string Https_protocol::host_line_expression() const {
  // The one-group host form keeps this at four groups: scheme, host, port and trailing whitespace.
  return m_host_prefix + m_scheme + m_host_and_port_short + m_line_end;
}

std::string Https_protocol::authorization_expression() const {
  // Two groups: the repeated credentials and the trailing whitespace.
  return m_authorization_prefix + m_credentials + m_line_end;
}

bool Https_protocol::init_parser() {
  // Reset first, so a failed call leaves the parser unable to parse instead of keeping an earlier
  // set.
  m_expressions.reset();
  std::shared_ptr<const Compiled_expressions> expressions;
  try {
    // Any exception while building the set, such as from a piece a test changed into an invalid
    // pattern, is turned into false.
    expressions = Compiled_expressions::get(request_line_expression(), host_line_expression(),
                                            authorization_expression());
  } catch (const std::exception&) {
    TG_WARN("Could not initialize regular expression.");
    return false;
  }
  // The counts tie the expressions to the fields the scans fill: a piece edited to add or drop a
  // group fails here even though it compiles.
  if (expressions->request_line().mark_count() != 9 || expressions->host_line().mark_count() != 4 ||
      expressions->authorization().mark_count() != 2) {
    return false;
  }
  m_expressions = std::move(expressions);
  return true;
}

Connect_request Https_protocol::parse_message(const std::string& message) {
  Connect_request request;
  if (!m_expressions) return request;
  const std::optional<Authorization_match> authorization = find_authorization(message);
  // The token is taken before any check so that even a rejected message is logged without it; a
  // line whose credentials group did not take part gives an empty token.
  const std::string token = authorization && authorization->token ? *authorization->token : std::string();
  TG_INFO("Received message: %s", mask_credentials(message, token).c_str());

  const std::optional<Request_line_match> request_line = find_request_line(message);
  if (!request_line) {
    TG_INFO("First line of CONNECT message is invalid.");
    return request;
  }
  const std::optional<Host_line_match> host_line = find_host_line(message);
  if (!host_line) {
    TG_INFO("Invalid host definition line.");
    return request;
  }
  // This comes after both lines are found, so a non-CONNECT message without a valid Host line is
  // reported as a host failure.
  if (request_line->other_method) {
    TG_INFO("Not a CONNECT message (%s)!", shown_method(message, request_line->method).c_str());
    return request;
  }
  // Plain string comparison: "[::1]" and "[::1]" match, but "localhost" and "LOCALHOST" do not.
  if (request_line->host != host_line->host) {
    TG_INFO("Mismatch of address!");
    return request;
  }
  if (request_line->port != host_line->port) {
    TG_INFO("Mismatch of port!");
    return request;
  }
  if (request_line->scheme || host_line->scheme) {
    TG_INFO("The host is not in authority form!");
    return request;
  }
  request.port = store_port(*request_line);
  if (request.port == 0) {
    TG_INFO("Incorrect port specified!");
    return request;
  }
  request.address = store_address(*request_line);
  if (request.address.empty()) {
    TG_INFO("Incorrect address specified!");
    return request;
  }
  // The remaining failures concern credentials, so the result switches before they are checked.
  request.result = Parse_result::invalid_oid;
  if (!authorization) {
    TG_INFO("Proxy authorization information missing");
    return request;
  }
  request.oid = decode_oid(*authorization);
  if (request.oid.empty()) {
    TG_INFO("Incorrect oid specified!");
    return request;
  }
  // Wrong line endings are only logged; the request still becomes valid.
  if (!check_line_endings(*request_line, *host_line, *authorization)) {
    TG_INFO("Incorrect line endings! Use: \r\n");
  }
  request.result = Parse_result::valid;
  TG_INFO("Http protocol handshake with the client finished successfully.");
  TG_TRACE(" CONNECT response to client is sent after backend connection is established.");
  return request;
}

std::uint16_t Https_protocol::store_port(const Request_line_match& request_line) {
  try {
    // The scan yields only digits, so stoul can throw only when the run overflows unsigned long;
    // "70000" fails the range check instead, and "0" is returned as is and rejected by the caller.
    const unsigned long port = std::stoul(request_line.port);
    if (port > 65535) {
      TG_INFO("Port number out of range!");
      return 0;
    }
    TG_DEBUG("Got port: %d", static_cast<int>(port));
    return static_cast<std::uint16_t>(port);
  } catch (const std::exception&) {
    TG_WARN("Exception caught when acquiring port from CONNECT frame!");
    return 0;
  }
}

std::string Https_protocol::store_address(const Request_line_match& request_line) {
  try {
    const std::string& host = request_line.host;
    // A name host is returned as scanned, but logged through shown_host so a user part before "@"
    // stays out of the log.
    if (!request_line.bracketed) {
      TG_DEBUG("Got address: %s", shown_host(host).c_str());
      return host;
    }
    if (host.size() < 3) {
      TG_INFO("Got invalid IPv6 address: %s", host.c_str());
      return {};
    }
    std::string address;
    // Accepted only with "::" or exactly seven colons; "[::1]" gives "::1", while "[1:2:3]" leaves
    // the address empty and the caller reports an incorrect address.
    if (host.find("::") != std::string::npos || std::count(host.begin(), host.end(), ':') == 7) {
      address = host.substr(1, host.size() - 2);
    }
    if (!address.empty()) TG_DEBUG("Got IPv6 address: %s", address.c_str());
    return address;
  } catch (const std::exception&) {
    TG_WARN("Exception caught when acquiring address from CONNECT frame!");
    return {};
  }
}

std::string Https_protocol::decode_oid(const Authorization_match& authorization) {
  // A missing token decodes an empty string and fails the colon check; the oid is everything
  // before the first colon, so "user:pa:ss" gives "user" and ":pw" gives an empty oid that the
  // caller rejects.
  const std::string decoded = base64_utils::decode(authorization.token.value_or(std::string()));
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) {
    TG_INFO("Failed to find ':' from decoded authetication message. Message content: %s",
            std::string(credentials_marker).c_str());
    return {};
  }
  std::string oid = decoded.substr(0, colon);
  TG_DEBUG("Found username (OID): %s", oid.c_str());
  return oid;
}

bool Https_protocol::check_line_endings(const Request_line_match& request_line, const Host_line_match& host_line,
                                        const Authorization_match& authorization) const {
  return holds_line_break(request_line.trailing_space) && holds_line_break(host_line.trailing_space) &&
         holds_line_break(authorization.trailing_space);
}

}  // namespace tunnel_gate
