/*
 * Tests for Diagnostic_manager, run against a clock whose time each test sets by hand. The manager
 * hands out a fixed pool of records as shared pointers. Dropping the last pointer gives the record
 * back to the manager, reset. The tests also read a snapshot byte by byte: error codes, then every
 * record in turn. A third test reports from worker threads while snapshots are being taken.
 */
#include "proxy_support/diagnostic_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tunnel_gate {
namespace {

// get_current_time answers whatever `now` holds. `now` is atomic because worker threads in the
// concurrency test read it.
class Clock_calls : public System_calls {
 public:
  std::int64_t get_current_time() override { return now; }
  std::atomic<std::int64_t> now{1'000'000'000};
};

// Reads `width` bytes from position `at` as one big-endian number and moves `at` past them. For
// example, {0,0,0,7} with width 4 gives 7. bytes.at throws if the snapshot is shorter than
// expected.
std::uint64_t read(const std::vector<std::uint8_t>& bytes, std::size_t& at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = (value << 8) | bytes.at(at++);
  return value;
}

TEST(DiagnosticManager, HandsOutTenRecordsAndTakesThemBackReset) {
  Clock_calls calls;
  Diagnostic_manager manager(calls);
  std::vector<std::shared_ptr<Client_diagnostic_data>> held;
  for (std::size_t i = 0; i < Diagnostic_manager::record_count; ++i) {
    held.push_back(manager.get_client_diagnostic_data());
    ASSERT_NE(held.back(), nullptr) << i;
  }
  // Once every record in the pool is held, a further request gets null.
  EXPECT_EQ(manager.get_client_diagnostic_data(), nullptr);

  Connect_request request;
  request.oid = "op-1";
  held[3]->report_connection_start(request, calls.now, true);
  held[3]->report_data_transfer(100, true, calls.now + 5);
  // The raw address is kept so the test can check that the same slot is handed out again.
  Client_diagnostic_data* const released = held[3].get();
  held[3].reset();

  calls.now = 2'000'000'000;
  const auto again = manager.get_client_diagnostic_data();
  // The released record is the only free one, so the next request must return it.
  ASSERT_EQ(again.get(), released);
  EXPECT_EQ(again->values().oid, "");
  EXPECT_EQ(again->values().bytes_to_backend, 0u);
  // A reset stamps the latest transfer with the clock at reset time, which is 2'000'000'000 here.
  EXPECT_EQ(again->get_latest_data_transfer(), 2'000'000'000);
  EXPECT_EQ(manager.get_client_diagnostic_data(), nullptr);
}

TEST(DiagnosticManager, SnapshotHoldsErrorCodesAndEveryRecord) {
  Clock_calls calls;
  Diagnostic_manager manager(calls);
  manager.set_general_error_code(7);
  manager.set_health_server_error_code();
  const auto record = manager.get_client_diagnostic_data();
  Connect_request request;
  request.oid = "op-1";
  record->report_connection_start(request, calls.now, true);
  record->report_data_transfer(100, true, calls.now);
  record->report_data_transfer(40, false, calls.now);
  record->report_client_read();
  calls.now += 3'000'000'000;

  // Layout: two 4-byte error codes, a 1-byte record count, then each record in turn. A record is a
  // 2-byte operation-id length, the id itself, a 1-byte field, three 8-byte counters and two
  // 8-byte times.
  const std::vector<std::uint8_t> bytes = manager.get_diagnostic_info().bytes;
  std::size_t at = 0;
  EXPECT_EQ(read(bytes, at, 4), 7u);
  // set_health_server_error_code shows up as 1.
  EXPECT_EQ(read(bytes, at, 4), 1u);
  EXPECT_EQ(read(bytes, at, 1), 10u);
  EXPECT_EQ(read(bytes, at, 2), 4u);
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4), "op-1");
  at += 4;
  // This one-byte field reads 1 here and 0 in the free records.
  EXPECT_EQ(read(bytes, at, 1), 1u);
  // The order is 100 bytes to the backend, then 40 bytes the other way, then 1 client read.
  EXPECT_EQ(read(bytes, at, 8), 100u);
  EXPECT_EQ(read(bytes, at, 8), 40u);
  EXPECT_EQ(read(bytes, at, 8), 1u);
  // The clock moved 3'000'000'000 after both the start and the last transfer, and each field reads
  // 3000, one millionth of that.
  EXPECT_EQ(read(bytes, at, 8), 3000u);
  EXPECT_EQ(read(bytes, at, 8), 3000u);
  // The nine free records: no operation, nothing moved, never started.
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(read(bytes, at, 2), 0u);
    EXPECT_EQ(read(bytes, at, 1), 0u);
    at += 24;
    // After the 24 skipped bytes, a free record holds all ones, then an 8-byte value that is read
    // and ignored.
    EXPECT_EQ(read(bytes, at, 8), ~std::uint64_t{0});
    read(bytes, at, 8);
  }
  // The snapshot ends exactly after the tenth record.
  EXPECT_EQ(at, bytes.size());
}

TEST(DiagnosticManager, WorkersReportWhileSnapshotsAreTaken) {
  Clock_calls calls;
  auto manager = std::make_unique<Diagnostic_manager>(calls);
  std::atomic<bool> running{true};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      while (running) {
        const auto record = manager->get_client_diagnostic_data();
        // If the pool is momentarily empty, the worker simply tries again.
        if (!record) continue;
        Connect_request request;
        request.oid = "op";
        record->report_connection_start(request, calls.now, true);
        for (int i = 0; i < 100; ++i) {
          record->report_data_transfer(i, i % 2 == 0, calls.now);
          record->report_client_read();
        }
        record->report_connection_end();
      }
    });
  }
  // Snapshots here run at the same time as the workers' reports.
  for (int i = 0; i < 2000; ++i) EXPECT_FALSE(manager->get_diagnostic_info().bytes.empty());
  // A record may outlive its manager: releasing it then is harmless.
  const auto kept = manager->get_client_diagnostic_data();
  running = false;
  for (auto& worker : workers) worker.join();
  // The record in `kept` is released only when the test ends, after the manager is gone.
  manager.reset();
}

}  // namespace
}  // namespace tunnel_gate
