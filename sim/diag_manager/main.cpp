// A simulated diagnostic manager: calls the routine services and the generic
// UDS service that a program offers through its ara::com runtime, from
// another process through the runtime's socket, and can provide the
// DiagnosticDataDistribution service with adaptation values.
#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ara/com/application_error.h"
#include "ara/com/internal/runtime.h"
#include "ara/com/remote/client.h"
#include "ara/com/testing/data_distribution_provider.h"
#include "ara/com/testing/diagnostic_manager.h"

namespace {

using ara::com::testing::DataDistributionProvider;
using ara::com::testing::DiagnosticManager;
namespace dd = wim::services::diagnosticdatadistribution;

// The exit codes that the usage text lists.
constexpr int kPositive = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText = R"(usage: diag_manager [--socket PATH] [--timeout MS] COMMAND [ARGS]

  start ROUTINE [DATA]   RoutineControl start, e.g. start 0x0334 05
  stop ROUTINE           RoutineControl stop
  results ROUTINE        RoutineControl request results
  read DID...            ReadDataByIdentifier, e.g. read 0x039C 0x0369
  provide [--instance ID] [--hash N] [ID=DATA[/RESULT]]...
                         provide DiagnosticDataDistribution until SIGINT or
                         SIGTERM, e.g. provide 0x039A=0102 0x039B=/1; SIGUSR1
                         changes dataValuesHash; other ids are answered
                         DIAG_RESULT_WRONG_PARAMETER

Identifiers, data, results and hashes are hex, with or without 0x (0334 is
0x0334); DATA is bytes (0102 is two bytes). The routines are 0x0332, 0x0333,
0x0334, 0x0336 and 0x0338; their start takes one data byte.
The socket defaults to $ARA_COM_SOCKET; calls wait --timeout milliseconds
(decimal, 5000).
Exit code: 0 positive response; 1 negative or no response, a request the
service cannot take, or no connection; 2 a malformed command line.
)";

// A command line that cannot be read: the usage follows, exit code 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A well-formed request that the service cannot take: one line, exit code 1.
struct RequestError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The hex digits of a number or of bytes, without the optional 0x.
std::string HexDigits(const std::string& text, const char* what) {
  // rfind at position 0 only tests for a prefix. "0x" alone leaves no digits and is refused.
  const std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
  if (digits.empty() || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw UsageError(fmt::format("{} '{}' is not hex", what, text));
  }
  return digits;
}

std::uint64_t ParseNumber(const std::string& text, std::uint64_t max, const char* what) {
  std::string digits = HexDigits(text, what);
  // Leading zeros are dropped but one digit is always kept, so "0000" becomes "0" and "000012"
  // becomes "12". A zero-padded number therefore still passes the length check.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  // More than 16 hex digits cannot fit 64 bits. The length test comes first and short-circuits, so
  // stoull never sees an overflowing number here.
  if (digits.size() > 16 || std::stoull(digits, nullptr, 16) > max) {
    throw UsageError(fmt::format("{} '{}' is above 0x{:X}", what, text, max));
  }
  return std::stoull(digits, nullptr, 16);
}

std::uint64_t ParseDecimal(const std::string& text, std::uint64_t max, const char* what) {
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    // A thrown error (no digits, overflow) is turned into used = 0, so it reaches the same message
    // as trailing text or a value above max.
    value = std::stoull(text, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || value > max) {
    throw UsageError(fmt::format("{} '{}' is not a decimal number up to {}", what, text, max));
  }
  return value;
}

// Bytes written as hex digits, two per byte; an odd count reads as if it
// had a leading 0 (0x5 is 05). Empty text is no bytes.
std::vector<std::uint8_t> ParseBytes(const std::string& text, const char* what) {
  std::vector<std::uint8_t> out;
  // Checked before HexDigits, which would refuse empty text, so a start without data stays valid.
  if (text.empty()) return out;
  std::string digits = HexDigits(text, what);
  // For example, "abc" becomes "0abc", which reads as the bytes 0x0A 0xBC.
  if (digits.size() % 2 != 0) digits.insert(digits.begin(), '0');
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Upper-case hex separated by spaces; for example, bytes 0x01 and 0xAB give "01 AB".
  for (auto b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
  return out.empty() ? "(no bytes)" : out;
}

const char* DidName(std::uint16_t did) {
  switch (did) {
    // Each name starts with a space, so it joins straight after the number in DescribeRead's
    // lines.
    case 0x0369: return " update status";
    case 0x039C: return " routinegate status";
    default: return "";
  }
}

// The one-byte routine status: the state in the low, the result in the high
// four bits.
std::string RoutineStatus(std::uint8_t status) {
  switch (status) {
    case 0x01: return "ACTIVE (0x01)";
    case 0x12: return "ABORTED (0x12)";
    case 0x03: return "EXECUTION_STUCK (0x03)";
    case 0x24: return "FINISHED_CORRECTLY (0x24)";
    default: return fmt::format("0x{:02X}", status);
  }
}

// The answer to ReadDataByIdentifier holds, for each identifier the service
// could read, its two bytes (low byte first, as asked) and then its data,
// without a length: an identifier's data ends where the next asked identifier
// that the answer holds begins. One line per asked identifier.
std::string DescribeRead(const std::vector<std::uint16_t>& dids, const std::vector<std::uint8_t>& answer) {
  // True when the answer holds `did`, low byte first, at `pos` and with both bytes in range.
  const auto at = [&](std::size_t pos, std::uint16_t did) {
    return pos + 2 <= answer.size() && answer[pos] == (did & 0xFF) && answer[pos + 1] == (did >> 8);
  };
  std::string out;
  std::size_t pos = 0;
  for (std::size_t i = 0; i < dids.size(); ++i) {
    out += fmt::format("\n0x{:04X}{}: ", dids[i], DidName(dids[i]));
    // A missing identifier uses up no bytes, so the next asked one is looked for at the same
    // position.
    if (!at(pos, dids[i])) {
      out += "not in the answer";
      continue;
    }
    std::size_t end = pos + 2;
    // The data runs until a later asked identifier appears, or to the end. For example, with dids
    // 0x039C and 0x0369 and the answer 9C 03 05 69 03 01, the first gets 05 and the second gets
    // 01.
    while (end < answer.size() &&
           std::none_of(dids.begin() + static_cast<std::ptrdiff_t>(i) + 1, dids.end(),
                        [&](std::uint16_t next) { return at(end, next); })) {
      ++end;
    }
    out += Hex({answer.begin() + static_cast<std::ptrdiff_t>(pos) + 2, answer.begin() + static_cast<std::ptrdiff_t>(end)});
    pos = end;
  }
  return out;
}

// Which byte of a routine service's error holds the NRC of a method.
enum class Slot { kResults = 0, kStart = 1, kStop = 2, kUds = 0 };

// Waits for an answer and prints it; returns the exit code.
template <typename T, typename Describe = std::nullptr_t>
int Report(std::future<T> future, std::chrono::milliseconds timeout, Slot slot, Describe describe = nullptr) {
  // The timeout counts from here. A future still pending then is "no response", exit 1.
  if (future.wait_for(timeout) != std::future_status::ready) {
    fmt::print("no response within {} ms\n", timeout.count());
    return kFailed;
  }
  try {
    if constexpr (std::is_void_v<T>) {
      future.get();
      fmt::print("positive response\n");
    } else {
      T value = future.get();
      const std::string described = describe(value);
      // The read description starts with a newline and so follows directly; a single-line
      // description gets ": " before it.
      fmt::print("positive response{}{}\n", described.rfind('\n', 0) == 0 ? "" : ": ", described);
    }
    return kPositive;
  } catch (const ac::com::cpp_binding::Application_error_exception& e) {
    // The slot picks which byte of the serialised error holds the NRC: index 1 for start, 2 for
    // stop, and 0 for results and UDS.
    auto data = e.serialize();
    auto index = static_cast<std::size_t>(slot);
    // When the data is shorter than the slot, the whole data is printed without an NRC.
    if (index < data.size()) {
      fmt::print("negative response 0x{:02X} ({}, data {})\n", data[index], e.what(), Hex(data));
    } else {
      fmt::print("negative response ({}, data {})\n", e.what(), Hex(data));
    }
  } catch (const std::future_error&) {
    // The program ended the call without answering it: routinegate does so
    // when the routine's client sends no answer of the call's kind in time.
    fmt::print(
        "no response: the call was dropped without an answer (routinegate drops a routine call that gets no "
        "answer of its kind in time)\n");
  } catch (const ara::com::ServiceNotAvailable& e) {
    fmt::print("service not available: {}\n", e.what());
  } catch (const std::exception& e) {
    fmt::print("call failed: {}\n", e.what());
  }
  return kFailed;
}

std::uint16_t ParseRoutine(const std::vector<std::string>& args, std::size_t at) {
  if (args.size() <= at) throw UsageError("a routine id is required");
  auto id = static_cast<std::uint16_t>(ParseNumber(args[at], 0xFFFF, "routine id"));
  // An id that parses but names no routine is a RequestError (exit 1), not a usage error, and the
  // message lists the ids from kRoutineServices.
  if (!ara::com::testing::FindRoutineService(id)) {
    std::string known;
    for (const auto& info : ara::com::testing::kRoutineServices) {
      known += fmt::format("{}0x{:04X}", known.empty() ? "" : ", ", info.routineId);
    }
    throw RequestError(fmt::format("no routine 0x{:04X} ('{}'); the routines are {}", id, args[at], known));
  }
  return id;
}

// args[0] is "provide". Options and ID=DATA[/RESULT] pairs are parsed first, then the service is
// offered and served until SIGINT or SIGTERM.
int Provide(ara::com::remote::Client& client, const std::vector<std::string>& args, const sigset_t& signals) {
  std::string instance = "1";
  std::uint64_t hash = 1;
  std::vector<std::pair<std::uint64_t, DataDistributionProvider::Answer>> answers;
  for (std::size_t i = 1; i < args.size(); ++i) {
    // An option given last without a value falls through to the ID=DATA branch, where it is
    // refused for lacking '='.
    if (args[i] == "--instance" && i + 1 < args.size()) {
      instance = args[++i];
    } else if (args[i] == "--hash" && i + 1 < args.size()) {
      hash = ParseNumber(args[++i], UINT64_MAX, "hash");
    } else {
      auto eq = args[i].find('=');
      if (eq == std::string::npos) throw UsageError("expected ID=DATA[/RESULT], not '" + args[i] + "'");
      std::string value = args[i].substr(eq + 1);
      DataDistributionProvider::Answer answer;
      // For example, "0x039B=/1" gives empty data and result 0x01. Without a slash, result keeps
      // the value that Answer gives it.
      if (auto slash = value.find('/'); slash != std::string::npos) {
        answer.result = static_cast<std::uint8_t>(ParseNumber(value.substr(slash + 1), 0xFF, "result"));
        value.resize(slash);
      }
      answer.dataValues = ParseBytes(value, "data");
      answers.emplace_back(ParseNumber(args[i].substr(0, eq), UINT64_MAX, "data identifier"), std::move(answer));
    }
  }

  DataDistributionProvider provider(client, instance);
  // Ids without an answer of their own get no data and DIAG_RESULT_WRONG_PARAMETER.
  provider.SetDefaultAnswer({{}, dd::DIAG_RESULT_WRONG_PARAMETER});
  for (auto& [id, answer] : answers) {
    fmt::print("value 0x{:04X}: {} (result 0x{:02X})\n", id, Hex(answer.dataValues), answer.result);
    provider.SetAnswer(id, std::move(answer));
  }
  // The hash is kept under key 1; each SIGUSR1 adds one to it, so 1 becomes 2.
  provider.SetDataValuesHash({{1, hash}});
  provider.Offer();
  fmt::print("providing DiagnosticDataDistribution instance {}, dataValuesHash {}\n", instance, hash);
  std::fflush(stdout);

  std::size_t served = 0;
  // A 100 ms wait per round, so new requests and a lost connection are noticed without any signal.
  const timespec tick{0, 100'000'000};
  for (;;) {
    // Returns -1 after the tick with no signal. The signals are blocked in main, so they arrive
    // only here, never at a handler.
    int sig = ::sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    if (sig == SIGUSR1) {
      provider.SetDataValuesHash({{1, ++hash}});
      fmt::print("dataValuesHash changed to {}\n", hash);
    }
    auto requests = provider.Requests();
    // `served` lasts across rounds, so only the entries past those printed before are printed.
    for (; served < requests.size(); ++served) {
      for (auto id : requests[served].ids) fmt::print("getDiagnosticDataValues 0x{:04X}\n", id);
    }
    std::fflush(stdout);
    // A lost connection ends with exit 1, without StopOffer.
    if (!client.Connected()) {
      fmt::print("the runtime went away\n");
      return kFailed;
    }
  }
  provider.StopOffer();
  fmt::print("stopped providing\n");
  return kPositive;
}

int Run(std::vector<std::string> args, const sigset_t& signals) {
  std::string socket;
  // The environment gives the default socket; --socket replaces it.
  if (const char* env = std::getenv(ara::com::internal::kSocketVariable)) socket = env;
  std::chrono::milliseconds timeout{5000};
  // Options come only before the command, each with exactly one value. For example, "--timeout 200
  // read 0x039C" leaves "read 0x039C".
  while (!args.empty() && args.front().rfind("--", 0) == 0) {
    if (args.size() < 2) throw UsageError("missing value of " + args.front());
    if (args[0] == "--socket") {
      socket = args[1];
    } else if (args[0] == "--timeout") {
      // At most one hour, written in decimal.
      timeout = std::chrono::milliseconds(ParseDecimal(args[1], 3'600'000, "timeout"));
    } else {
      throw UsageError("unknown option '" + args[0] + "'");
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) throw UsageError("a command is required");
  if (socket.empty()) throw UsageError("no socket: set ARA_COM_SOCKET or pass --socket");
  const std::string& command = args[0];

  // Checked before connecting, so that a typing error costs no connection.
  std::function<int(DiagnosticManager&)> call;
  if (command == "start") {
    auto routine = ParseRoutine(args, 1);
    if (args.size() > 3) throw UsageError("start takes a routine id and its data");
    // Without data the byte sent is 0.
    const auto data = ParseBytes(args.size() > 2 ? args[2] : "", "data");
    if (data.size() > 1) {
      throw RequestError(fmt::format("the start of routine 0x{:04X} takes one data byte; '{}' is {} bytes", routine,
                                     args[2], data.size()));
    }
    const std::uint8_t byte = data.empty() ? 0 : data[0];
    // Values are captured by copy because the call runs only after this block, once connected.
    call = [=](DiagnosticManager& dm) { return Report(dm.Start(routine, byte), timeout, Slot::kStart); };
  } else if (command == "stop" || command == "results") {
    auto routine = ParseRoutine(args, 1);
    if (args.size() > 2) throw UsageError(command + " takes only a routine id");
    if (command == "stop") {
      call = [=](DiagnosticManager& dm) { return Report(dm.Stop(routine), timeout, Slot::kStop); };
    } else {
      call = [=](DiagnosticManager& dm) {
        return Report(dm.RequestResults(routine), timeout, Slot::kResults,
                      [](const std::uint8_t& status) { return "routine status " + RoutineStatus(status); });
      };
    }
  } else if (command == "read") {
    if (args.size() < 2) throw UsageError("at least one data identifier is required");
    std::vector<std::uint16_t> dids;
    std::vector<std::uint8_t> data;
    for (std::size_t i = 1; i < args.size(); ++i) {
      dids.push_back(static_cast<std::uint16_t>(ParseNumber(args[i], 0xFFFF, "data identifier")));
      // The request carries each identifier low byte first.
      data.push_back(static_cast<std::uint8_t>(dids.back() & 0xFF));
      // For example, 0x039C is sent as 9C 03.
      data.push_back(static_cast<std::uint8_t>(dids.back() >> 8));
    }
    call = [=](DiagnosticManager& dm) {
      // 0x22 is the UDS ReadDataByIdentifier service id.
      return Report(dm.HandleMessage(0x22, data), timeout, Slot::kUds,
                    [dids](const std::vector<std::uint8_t>& answer) { return DescribeRead(dids, answer); });
    };
  } else if (command != "provide") {
    // provide is left to Provide, which parses its own arguments after connecting.
    throw UsageError("unknown command '" + command + "'");
  }

  // A failed connection throws, and main reports it with exit 1.
  ara::com::remote::Client client(socket);
  if (command == "provide") return Provide(client, args, signals);
  DiagnosticManager dm(client);
  return call(dm);
}

}  // namespace

int main(int argc, char** argv) {
  // Taken by sigtimedwait in the provide loop; blocked before any thread
  // starts so that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    // No arguments is an error, printed to stderr with exit 2. Asking for help prints to stdout
    // with exit 0.
    std::fputs(kUsageText, args.empty() ? stderr : stdout);
    return args.empty() ? kUsage : kPositive;
  }
  try {
    int code = Run(std::move(args), signals);
    std::fflush(stdout);
    return code;
  } catch (const UsageError& e) {
    // The usage text follows the problem, separated by a blank line.
    std::fprintf(stderr, "diag_manager: %s\n\n%s", e.what(), kUsageText);
    return kUsage;
  } catch (const std::exception& e) {  // RequestError, or no connection to the socket
    std::fprintf(stderr, "diag_manager: %s\n", e.what());
  }
  return kFailed;
}
