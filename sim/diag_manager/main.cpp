// A simulated diagnostic manager: calls the routine services and the generic
// UDS service that a program offers through its ara::com runtime, from
// another process through the runtime's socket, and can provide the
// DiagnosticDataDistribution service with adaptation values.
#include <fmt/format.h>
#include <signal.h>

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

constexpr int kPositive = 0;
constexpr int kNegative = 1;
constexpr int kUsage = 2;

const char* const kUsageText = R"(usage: diag_manager [--socket PATH] [--timeout MS] COMMAND [ARGS]

  start ROUTINE [BYTE]   RoutineControl start, e.g. start 0x0334 05
  stop ROUTINE           RoutineControl stop
  results ROUTINE        RoutineControl request results
  read DID...            ReadDataByIdentifier, e.g. read 0x039C 0x0369
  provide [--instance ID] [--hash N] [ID=HEX[/RESULT]]...
                         provide DiagnosticDataDistribution until SIGINT or
                         SIGTERM, e.g. provide 0x039A=0102 0x039B=/1; SIGUSR1
                         changes dataValuesHash; other ids are answered
                         DIAG_RESULT_WRONG_PARAMETER

The socket defaults to $ARA_COM_SOCKET; calls wait --timeout ms (5000).
Exit code: 0 positive response, 1 negative or no response, 2 usage or
connection error.
)";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::uint64_t ParseNumber(const std::string& text, std::uint64_t max) {
  std::size_t used = 0;
  std::uint64_t value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    used = 0;
  }
  if (text.empty() || used != text.size() || value > max) throw UsageError("not a valid number: " + text);
  return value;
}

std::vector<std::uint8_t> ParseHex(const std::string& text) {
  if (text.size() % 2 != 0) throw UsageError("hex bytes need two digits each: " + text);
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(ParseNumber("0x" + text.substr(i, 2), 0xFF)));
  }
  return out;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (auto b : bytes) out += fmt::format("{}{:02X}", out.empty() ? "" : " ", b);
  return out;
}

// Which byte of a routine service's error holds the NRC of a method.
enum class Slot { kResults = 0, kStart = 1, kStop = 2, kUds = 0 };

// Waits for an answer and prints it; returns the exit code.
template <typename T, typename Describe = std::nullptr_t>
int Report(std::future<T> future, std::chrono::milliseconds timeout, Slot slot, Describe describe = nullptr) {
  if (future.wait_for(timeout) != std::future_status::ready) {
    fmt::print("no response within {} ms\n", timeout.count());
    return kNegative;
  }
  try {
    if constexpr (std::is_void_v<T>) {
      future.get();
      fmt::print("positive response\n");
    } else {
      T value = future.get();
      fmt::print("positive response: {}\n", describe(value));
    }
    return kPositive;
  } catch (const ac::com::cpp_binding::Application_error_exception& e) {
    auto data = e.serialize();
    auto index = static_cast<std::size_t>(slot);
    if (index < data.size()) {
      fmt::print("negative response 0x{:02X} ({}, data {})\n", data[index], e.what(), Hex(data));
    } else {
      fmt::print("negative response ({}, data {})\n", e.what(), Hex(data));
    }
  } catch (const std::future_error&) {
    fmt::print("no response (broken promise)\n");
  } catch (const ara::com::ServiceNotAvailable& e) {
    fmt::print("service not available: {}\n", e.what());
  } catch (const std::exception& e) {
    fmt::print("call failed: {}\n", e.what());
  }
  return kNegative;
}

std::uint16_t ParseRoutine(const std::vector<std::string>& args, std::size_t at) {
  if (args.size() <= at) throw UsageError("a routine id is required");
  auto id = static_cast<std::uint16_t>(ParseNumber(args[at], 0xFFFF));
  if (!ara::com::testing::FindRoutineService(id)) throw UsageError(fmt::format("no routine service for 0x{:04X}", id));
  return id;
}

int Provide(ara::com::remote::Client& client, const std::vector<std::string>& args, const sigset_t& signals) {
  std::string instance = "1";
  std::uint64_t hash = 1;
  std::vector<std::pair<std::uint64_t, DataDistributionProvider::Answer>> answers;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--instance" && i + 1 < args.size()) {
      instance = args[++i];
    } else if (args[i] == "--hash" && i + 1 < args.size()) {
      hash = ParseNumber(args[++i], UINT64_MAX);
    } else {
      auto eq = args[i].find('=');
      if (eq == std::string::npos) throw UsageError("expected ID=HEX[/RESULT]: " + args[i]);
      std::string value = args[i].substr(eq + 1);
      DataDistributionProvider::Answer answer;
      if (auto slash = value.find('/'); slash != std::string::npos) {
        answer.result = static_cast<std::uint8_t>(ParseNumber(value.substr(slash + 1), 0xFF));
        value.resize(slash);
      }
      answer.dataValues = ParseHex(value);
      answers.emplace_back(ParseNumber(args[i].substr(0, eq), UINT64_MAX), std::move(answer));
    }
  }

  DataDistributionProvider provider(client, instance);
  provider.SetDefaultAnswer({{}, dd::DIAG_RESULT_WRONG_PARAMETER});
  for (auto& [id, answer] : answers) {
    fmt::print("value 0x{:X}: {} (result {})\n", id, Hex(answer.dataValues), answer.result);
    provider.SetAnswer(id, std::move(answer));
  }
  provider.SetDataValuesHash({{1, hash}});
  provider.Offer();
  fmt::print("providing DiagnosticDataDistribution instance {}, dataValuesHash {}\n", instance, hash);
  std::fflush(stdout);

  std::size_t served = 0;
  const timespec tick{0, 100'000'000};
  for (;;) {
    int sig = ::sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    if (sig == SIGUSR1) {
      provider.SetDataValuesHash({{1, ++hash}});
      fmt::print("dataValuesHash changed to {}\n", hash);
    }
    auto requests = provider.Requests();
    for (; served < requests.size(); ++served) {
      for (auto id : requests[served].ids) fmt::print("getDiagnosticDataValues 0x{:X}\n", id);
    }
    std::fflush(stdout);
    if (!client.Connected()) {
      fmt::print("the runtime went away\n");
      return kNegative;
    }
  }
  provider.StopOffer();
  fmt::print("stopped providing\n");
  return kPositive;
}

int Run(std::vector<std::string> args, const sigset_t& signals) {
  std::string socket;
  if (const char* env = std::getenv(ara::com::internal::kSocketVariable)) socket = env;
  std::chrono::milliseconds timeout{5000};
  while (!args.empty() && args.front().rfind("--", 0) == 0) {
    if (args.size() < 2) throw UsageError("missing value of " + args.front());
    if (args[0] == "--socket") {
      socket = args[1];
    } else if (args[0] == "--timeout") {
      timeout = std::chrono::milliseconds(ParseNumber(args[1], 3'600'000));
    } else {
      throw UsageError("unknown option " + args[0]);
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
    auto byte = static_cast<std::uint8_t>(args.size() > 2 ? ParseNumber("0x" + args[2], 0xFF) : 0);
    call = [=](DiagnosticManager& dm) {
      return Report(dm.Start(routine, byte), timeout, Slot::kStart);
    };
  } else if (command == "stop") {
    auto routine = ParseRoutine(args, 1);
    call = [=](DiagnosticManager& dm) { return Report(dm.Stop(routine), timeout, Slot::kStop); };
  } else if (command == "results") {
    auto routine = ParseRoutine(args, 1);
    call = [=](DiagnosticManager& dm) {
      return Report(dm.RequestResults(routine), timeout, Slot::kResults,
                                  [](const std::uint8_t& status) { return fmt::format("routine status 0x{:02X}", status); });
    };
  } else if (command == "read") {
    if (args.size() < 2) throw UsageError("at least one data identifier is required");
    std::vector<std::uint8_t> data;
    for (std::size_t i = 1; i < args.size(); ++i) {
      auto did = static_cast<std::uint16_t>(ParseNumber(args[i], 0xFFFF));
      // The request carries each identifier low byte first.
      data.push_back(static_cast<std::uint8_t>(did & 0xFF));
      data.push_back(static_cast<std::uint8_t>(did >> 8));
    }
    call = [=](DiagnosticManager& dm) {
      return Report(dm.HandleMessage(0x22, data), timeout, Slot::kUds,
                                               [](const std::vector<std::uint8_t>& answer) { return Hex(answer); });
    };
  } else if (command != "provide") {
    throw UsageError("unknown command " + command);
  }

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
    std::fputs(kUsageText, args.empty() ? stderr : stdout);
    return args.empty() ? kUsage : kPositive;
  }
  try {
    int code = Run(std::move(args), signals);
    std::fflush(stdout);
    return code;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "diag_manager: %s\n\n%s", e.what(), kUsageText);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "diag_manager: %s\n", e.what());
  }
  return kUsage;
}
