// Cost per record of the updater's log adapter: a record that the directives
// reject beside spdlog's own check of a disabled level, and a record that
// passes to ara::log (stand-in writing to /dev/null) beside a direct ara::log
// write of the same text. Prints nanoseconds per record and both ratios
// (adapter / peer: 1.00 means equal cost).
//   bench_updater_logging [iterations]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <utility>
#include <sstream>

#include <ara/log/logging.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "updater/common/log/log.h"
#include "updater/engine/aralog/log_adapter.h"

namespace {

using Clock = std::chrono::steady_clock;

double timeRound(int iterations, const std::function<void(int)>& call) {
  const auto start = Clock::now();
  for (int i = 0; i < iterations; ++i) call(i);
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

// The best of alternating rounds of both sides, so that a stray
// interruption or a busy neighbour on the machine counts for neither.
std::pair<double, double> bestOfBoth(int iterations, const std::function<void(int)>& ours,
                                     const std::function<void(int)>& peer) {
  double a = timeRound(iterations, ours);
  double b = timeRound(iterations, peer);
  for (int round = 0; round < 8; ++round) {
    a = std::min(a, timeRound(iterations, ours));
    b = std::min(b, timeRound(iterations, peer));
  }
  return {a, b};
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200000;
  setenv("ARA_LOG_FILE", "/dev/null", 1);

  std::ostringstream warnings;
  aralog::LogAdapter::init(aralog::Filter::parse("info,curl=error", warnings), "UPDT", "IOT Updater");
  auto spd = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  spd->set_level(spdlog::level::info);
  auto& direct = ara::log::CreateLogger("BNCH", "direct writes");

  const auto [rejected, spdDisabled] =
      bestOfBoth(iterations, [](int i) { UPD_DEBUG("updater::states::check", "rejected {}", i); },
                 [&](int i) { spd->debug("rejected {}", i); });
  const auto [passing, directWrite] = bestOfBoth(
      iterations / 10, [](int i) { UPD_INFO("updater::states::check", "Determined changes are: {}", i); },
      [&](int i) {
        const std::string text = fmt::format("Determined changes are: {}", i);
        if (direct.IsLogEnabled(ara::log::LogLevel::kInfo)) {
          ara::log::LogStream stream(ara::log::LogLevel::kInfo, direct);
          stream << text.c_str();
        }
      });

  std::printf("rejected record: adapter %.1f ns, spdlog disabled level %.1f ns, ratio %.2f (target <= 1.10)\n",
              rejected, spdDisabled, rejected / spdDisabled);
  std::printf("passing record: adapter %.1f ns, direct ara::log write %.1f ns, ratio %.2f (target <= 1.10)\n", passing,
              directWrite, passing / directWrite);
  return 0;
}
