// Time per call of the proxy's CONNECT parser beside the three raw
// std::regex_search calls of its expressions on the same request, and of the
// poll-event translation beside a raw poll of the same two sockets. Prints
// both ratios, and for the record the hostile-credentials rows.
//
//   ARA_LOG_FILE=/dev/null bench_tunnelgate_parse
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <utility>

#include "common/logging/log.h"
#include "common/logging/spdlog_logger.h"
#include "testing/free_port.h"
#include "tunnelgate/communicator/event_detector.h"
#include "tunnelgate/core/https_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
// Flags for the raw comparison expressions.
constexpr auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;

// Average nanoseconds per call over one timed loop, e.g. 20000 calls taking 40 ms give 2000 ns.
double one_round(int iterations, const std::function<void()>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) call();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

// Nanoseconds per call: the best of seven rounds.
double per_call(int iterations, const std::function<void()>& call) {
  // The minimum keeps the round least disturbed by the rest of the machine; with one iteration
  // each round times a single call.
  double best = 1e300;
  for (int round = 0; round < 7; ++round) best = std::min(best, one_round(iterations, call));
  return best;
}

// Both sides measured in alternating rounds, so that a busy moment of the
// machine hits both alike; the best round of each.
std::pair<double, double> side_by_side(int iterations, const std::function<void()>& ours,
                                       const std::function<void()>& theirs) {
  double best_ours = 1e300;
  double best_theirs = 1e300;
  // Each round times ours first, then theirs, and each side keeps its own minimum.
  for (int round = 0; round < 9; ++round) {
    best_ours = std::min(best_ours, one_round(iterations, ours));
    best_theirs = std::min(best_theirs, one_round(iterations, theirs));
  }
  return {best_ours, best_theirs};
}

// A CONNECT as curl sends it through a proxy with Basic credentials; the empty line ends the
// request.
const std::string curl_request =
    "CONNECT localhost:4433 HTTP/1.1\r\n"
    "Host: localhost:4433\r\n"
    "Proxy-Authorization: Basic b3AtMTpzZWNyZXQ=\r\n"
    "User-Agent: curl/7.88.1\r\n"
    "Proxy-Connection: Keep-Alive\r\n"
    "\r\n";

// Inserts an X-Padding header of 'p' characters before the final CRLF, so the request still ends
// with its empty line; size must exceed the text plus the header name plus four, or the unsigned
// subtraction wraps.
std::string padded_to(std::string text, std::size_t size) {
  const std::string header = "X-Padding: ";
  const std::size_t body = size - text.size() - header.size() - 4;
  text.insert(text.size() - 2, header + std::string(body, 'p') + "\r\n");
  return text;
}

// The authorization value is a run of 'A' up to size characters, with no closing CRLF or empty
// line; size must be at least the prefix length.
std::string hostile(std::size_t size) {
  std::string text = "CONNECT localhost:4433 HTTP/1.1\r\nHost: localhost:4433\r\nProxy-Authorization: basic ";
  text += std::string(size - text.size(), 'A');
  return text;
}

void parser_rows() {
  tunnel_gate::Https_protocol parser;
  // The expression accessors and parse_message are used only after init_parser succeeds; a failure
  // aborts the bench.
  if (!parser.init_parser()) std::abort();
  // The raw side compiles the parser's own expression strings, so both sides search with the same
  // patterns.
  const std::regex request_line(parser.request_line_expression(), flags);
  const std::regex host_line(parser.host_line_expression(), flags);
  const std::regex authorization(parser.authorization_expression(), flags);

  // The first value is the parser's time, the second the raw searches' time.
  const auto [parse, raw] = side_by_side(
      20000, [&] { parser.parse_message(curl_request); },
      [&] {
        // One match object serves all three searches, each overwriting it.
        std::smatch groups;
        std::regex_search(curl_request, groups, request_line);
        std::regex_search(curl_request, groups, host_line);
        std::regex_search(curl_request, groups, authorization);
      });
  std::printf("parse_message, curl-style request     %10.0f ns\n", parse);
  std::printf("three raw regex_search calls          %10.0f ns\n", raw);
  std::printf("ratio parse_message / raw             %10.2f   (target <= 1.10)\n\n", parse / raw);

  // Both requests are about 4 KiB; the hostile one is the first lambda, so its time comes first.
  const std::string benign = padded_to(curl_request, 4096);
  const std::string attack = hostile(4096);
  const auto [attack_time, benign_time] = side_by_side(
      50, [&] { parser.parse_message(attack); }, [&] { parser.parse_message(benign); });
  std::printf("parse_message, 4 KiB benign request   %10.0f ns\n", benign_time);
  std::printf("parse_message, 4 KiB hostile request  %10.0f ns\n", attack_time);
  std::printf("ratio hostile / benign                %10.2f   (target <= 3)\n\n", attack_time / benign_time);

  // Each length is timed with one call per round, and the nanoseconds are printed as milliseconds.
  for (const std::size_t characters : {20, 22, 24}) {
    const std::string text = "Proxy-Authorization: basic " + std::string(characters, 'A');
    const double time = per_call(1, [&] {
      std::smatch groups;
      std::regex_search(text, groups, authorization);
    });
    std::printf("raw expression 3, %zu hostile characters %8.1f ms\n", characters, time / 1e6);
  }
  std::printf("\n");
}

void poll_rows() {
  int port = 0;
  const int listener = edge_testing::listenOnLoopback(&port);
  const int first = edge_testing::connectTo("127.0.0.1", port);
  const int second = edge_testing::connectTo("127.0.0.1", port);
  // The byte sent to each peer below is never read, so both client sockets stay readable for every
  // later poll.
  const int first_peer = ::accept(listener, nullptr, nullptr);
  const int second_peer = ::accept(listener, nullptr, nullptr);
  // Data waiting on both: every poll answers at once.
  if (::send(first_peer, "x", 1, 0) != 1 || ::send(second_peer, "x", 1, 0) != 1) std::abort();
  while (true) {
    pollfd entries[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
    // Waits until both bytes have arrived so the timed polls never block; each try waits at most
    // 1000 ms.
    if (::poll(entries, 2, 1000) == 2) break;
  }

  tunnel_gate::System_calls calls;
  // The raw poll below passes the same 200 as its timeout.
  tunnel_gate::Event_detector detector(calls, 200);
  const std::map<int, tunnel_gate::Poll_action> requests = {{first, tunnel_gate::Poll_action::read},
                                                            {second, tunnel_gate::Poll_action::read_or_write}};
  const auto [detector_time, raw_time] = side_by_side(
      100000,
      [&] {
        // Aborts unless both sockets are reported, so no timed call is one that missed a socket.
        if (detector.get_events(requests).size() != 2) std::abort();
      },
      [&] {
        // The event masks written by hand for the same two requests, read and read_or_write.
        pollfd entries[2] = {{first, POLLIN | POLLPRI, 0}, {second, POLLIN | POLLPRI | POLLOUT, 0}};
        if (::poll(entries, 2, 200) != 2) std::abort();
      });
  std::printf("Event_detector::get_events, 2 sockets %10.0f ns\n", detector_time);
  std::printf("raw poll, same 2 sockets              %10.0f ns\n", raw_time);
  std::printf("ratio get_events / poll               %10.2f   (target <= 1.10)\n", detector_time / raw_time);
  for (const int fd : {first, second, first_peer, second_peer, listener}) ::close(fd);
}

}  // namespace

int main() {
  // Only a missing ARA_LOG_FILE is set; a value given by the caller stays.
  if (std::getenv("ARA_LOG_FILE") == nullptr) ::setenv("ARA_LOG_FILE", "/dev/null", 1);
  // A logger is installed at error level before the parser is built.
  std::shared_ptr<logging::Logger> logger = std::make_shared<logging::SpdLogLogger>("HTTP");
  Logging::SetLogger(logger);
  Logging::SetLogLevel(logging::error);
  parser_rows();
  poll_rows();
  return 0;
}
