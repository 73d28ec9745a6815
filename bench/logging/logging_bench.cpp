// Times records through the in-house logging library (Logging::Log, the
// spdlog logger and its ara sink) into the ara::log stand-in writing to
// /dev/null, with 1 and 4 threads, beside the raw-library path: spdlog's own
// logger with the same pattern and a minimal sink that hands the formatted
// text to one ara::log::LogStream. Also times a call below the threshold
// beside a relaxed atomic load and compare. Prints nanoseconds per record and
// the ratios.
//   bench_logging [records per thread]
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ara/log/logging.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "common/logging/log.h"
#include "common/logging/spdlog_logger.h"

namespace {

using Clock = std::chrono::steady_clock;

// The raw path's sink: the formatted text into one LogStream.
class MinimalAraSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit MinimalAraSink(ara::log::Logger& context) : context_(context) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    ara::log::LogStream(ara::log::LogLevel::kInfo, context_) << std::string_view(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  ara::log::Logger& context_;
};

// The peer of a call below the threshold: a process-wide level.
std::atomic<int> level{0};
std::atomic<long> taken{0};

// Nanoseconds per record with `threads` threads of `records` records each,
// wall clock over all records.
template <typename Record>
double nsPerRecord(int threads, int records, Record record) {
  for (int i = 0; i < records / 10; ++i) record(i);
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = 0; i < records; ++i) record(i);
    });
  }
  for (auto& w : workers) w.join();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / (threads * records);
}

// Inlined, so that only the call itself is timed.
template <typename Call>
double nsPerCall(long calls, Call call) {
  const auto start = Clock::now();
  for (long i = 0; i < calls; ++i) call();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("ARA_LOG_FILE", "/dev/null", 1);
  int records = argc > 1 ? std::atoi(argv[1]) : 50000;
  if (records < 100) records = 100;

  std::shared_ptr<logging::Logger> logger = std::make_shared<logging::SpdLogLogger>("BnCh");
  Logging::SetLogger(logger);
  Logging::SetLogLevel(logging::info);

  auto raw = std::make_shared<spdlog::logger>("raw", std::make_shared<MinimalAraSink>(
                                                         ara::log::CreateLogger("RAW", "raw spdlog path")));
  raw->set_formatter(std::make_unique<spdlog::pattern_formatter>("[Thread#%t] [%s:%!:%#] - %v",
                                                                 spdlog::pattern_time_type::local));
  raw->set_level(spdlog::level::trace);

  // "Message for bench, connection to <text> state changed, sequence 000123"
  // is 80 characters.
  const std::string text(80 - std::string("Message for bench, connection to  state changed, sequence 000000").size(),
                         'x');
  std::printf("message: %zu characters, %d records per thread\n",
              logging::string_format("Message for bench, connection to %s state changed, sequence %06d", text.c_str(),
                                     0)
                  .size(),
              records);

  // Rounds alternate between the two paths; the best round of each counts,
  // which keeps other load on the machine out of the ratio.
  constexpr int kRounds = 5;
  for (int threads : {1, 4}) {
    double ours = 1e300;
    double rawPath = 1e300;
    for (int round = 0; round < kRounds; ++round) {
      ours = std::min(ours, nsPerRecord(threads, records, [&](int i) {
        Logging::Log(__FILE__, __LINE__, __func__, logging::info,
                     "Message for bench, connection to %s state changed, sequence %06d", text.c_str(), i);
      }));
      rawPath = std::min(rawPath, nsPerRecord(threads, records, [&](int i) {
        raw->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
                 "Message for bench, connection to {} state changed, sequence {:06d}", text, i);
      }));
    }
    std::printf("records, %d thread(s): Logging::Log %8.1f ns  raw spdlog path %8.1f ns  ratio %.2f\n", threads, ours,
                rawPath, ours / rawPath);
  }

  Logging::SetLogLevel(logging::warn);
  level.store(logging::warn);
  const long calls = 20000000;
  double below = 1e300;
  double loadCompare = 1e300;
  for (int round = 0; round < kRounds; ++round) {
    below = std::min(below, nsPerCall(calls, [&] {
      Logging::Log(__FILE__, __LINE__, __func__, logging::info, "below %s %d", "text", 1);
    }));
    loadCompare = std::min(loadCompare, nsPerCall(calls, [] {
      if (logging::info >= level.load(std::memory_order_relaxed)) [[unlikely]] {
        taken.fetch_add(1, std::memory_order_relaxed);
      }
    }));
  }
  std::printf("below threshold: Logging::Log %6.2f ns  relaxed load and compare %6.2f ns  ratio %.2f\n", below,
              loadCompare, below / loadCompare);
  return 0;
}
