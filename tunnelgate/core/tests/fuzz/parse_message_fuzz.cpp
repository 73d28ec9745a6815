// libFuzzer target: the CONNECT parser on any first message a client can send
// (one receive, at most 4096 bytes), and the scans held to the expressions
// they replace wherever those finish in time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "tunnelgate/core/authorization_scan.h"
#include "tunnelgate/core/https_protocol.h"
#include "tunnelgate/core/request_line_scan.h"

namespace {

// libstdc++'s regex recurses once per character: 4096 is what a client can
// send at once, and well below where its stack ends.
constexpr std::size_t max_message = 4096;
// Longer runs without blanks make the credentials expression backtrack for
// too long; the request and Host line expressions cost about the cube of the
// whole message's length.
constexpr std::size_t max_run_for_expression = 16;
constexpr std::size_t max_message_for_line_expressions = 160;

constexpr auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;

bool differs(const std::optional<std::string>& scanned, const std::smatch& groups, int index) {
  return scanned.has_value() != groups[index].matched || scanned.value_or("") != groups.str(index);
}

void compare_lines(const tunnel_gate::Https_protocol& parser, const std::string& message) {
  static const std::regex request_line(parser.request_line_expression(), flags);
  static const std::regex host_line(parser.host_line_expression(), flags);
  std::smatch groups;
  const auto scanned_request = tunnel_gate::find_request_line(message);
  if (scanned_request.has_value() != std::regex_search(message, groups, request_line)) std::abort();
  if (scanned_request &&
      (scanned_request->method != groups.str(1) || differs(scanned_request->other_method, groups, 2) ||
       differs(scanned_request->scheme, groups, 3) || scanned_request->host != groups.str(4) ||
       scanned_request->bracketed != groups[5].matched || scanned_request->bracketed == groups[6].matched ||
       scanned_request->port != groups.str(7) || scanned_request->minor_version != groups.str(8) ||
       scanned_request->trailing_space != groups.str(9))) {
    std::abort();
  }
  const auto scanned_host = tunnel_gate::find_host_line(message);
  if (scanned_host.has_value() != std::regex_search(message, groups, host_line)) std::abort();
  if (scanned_host && (differs(scanned_host->scheme, groups, 1) || scanned_host->host != groups.str(2) ||
                       scanned_host->port != groups.str(3) || scanned_host->trailing_space != groups.str(4))) {
    std::abort();
  }
}

std::size_t longest_non_blank_run(const std::string& text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : text) {
    run = tunnel_gate::is_blank(c) ? 0 : run + 1;
    if (run > longest) longest = run;
  }
  return longest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > max_message) return 0;
  static tunnel_gate::Https_protocol parser;
  static const bool ready = parser.init_parser();
  if (!ready) std::abort();
  static const std::regex expression(parser.authorization_expression(), flags);

  const std::string message(reinterpret_cast<const char*>(data), size);
  const tunnel_gate::Connect_request parsed = parser.parse_message(message);
  if (parsed.result == tunnel_gate::Parse_result::valid && (parsed.port == 0 || parsed.address.empty())) std::abort();

  if (message.size() <= max_message_for_line_expressions) compare_lines(parser, message);
  if (longest_non_blank_run(message) > max_run_for_expression) return 0;
  std::smatch groups;
  const bool matched = std::regex_search(message, groups, expression);
  const auto scanned = tunnel_gate::find_authorization(message);
  if (scanned.has_value() != matched) std::abort();
  if (matched && (scanned->token.has_value() != groups[1].matched || scanned->token.value_or("") != groups.str(1) ||
                  scanned->trailing_space != groups.str(2))) {
    std::abort();
  }
  return 0;
}
