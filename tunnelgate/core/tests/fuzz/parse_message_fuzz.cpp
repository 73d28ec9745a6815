// libFuzzer target: the CONNECT parser on any first message a client can send
// (one receive, at most 4096 bytes), and the credentials scan held to the
// expression it replaces wherever that expression finishes in time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

#include "tunnelgate/core/authorization_scan.h"
#include "tunnelgate/core/https_protocol.h"

namespace {

// libstdc++'s regex recurses once per character: 4096 is what a client can
// send at once, and well below where its stack ends.
constexpr std::size_t max_message = 4096;
// Longer runs without blanks make the old expression backtrack for too long.
constexpr std::size_t max_run_for_expression = 16;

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
  static const std::regex expression(parser.authorization_expression(),
                                     std::regex::ECMAScript | std::regex::icase | std::regex::optimize);

  const std::string message(reinterpret_cast<const char*>(data), size);
  const tunnel_gate::Connect_request parsed = parser.parse_message(message);
  if (parsed.result == tunnel_gate::Parse_result::valid && (parsed.port == 0 || parsed.address.empty())) std::abort();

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
