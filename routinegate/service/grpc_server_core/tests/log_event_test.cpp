/*
 * Checks that internal::logEvent maps each Verbosity to an ara::log level and prefixes the text
 * with the component tag. Trace maps to kVerbose, Debug to kDebug, Info to kInfo and Warning to
 * kWarn. Error and Fatal both map to kError, and an unknown value ('X') falls back to kWarn.
 */
#include "routinegate/service/grpc_server_core/log_event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <ara/log/logging.h>

namespace grpc_server_core {
namespace {

using ara::log::LogLevel;
using grpc_server_logging::Verbosity;

TEST(LogEventTest, VerbosityMapsToTheLevelOfTheGrpcServerComponent) {
  ara::log::testing::CaptureRecords capture;
  // The first line creates the component's logger, which sets the process's
  // default level; open it up afterwards.
  internal::logEvent(Verbosity::Info, "first");
  spdlog::set_level(spdlog::level::trace);
  struct Case {
    Verbosity verbosity;
    LogLevel level;
  };
  for (const Case& c : {Case{Verbosity::Trace, LogLevel::kVerbose}, Case{Verbosity::Debug, LogLevel::kDebug},
                        Case{Verbosity::Info, LogLevel::kInfo}, Case{Verbosity::Warning, LogLevel::kWarn},
                        Case{Verbosity::Error, LogLevel::kError}, Case{Verbosity::Fatal, LogLevel::kError},
                        Case{static_cast<Verbosity>('X'), LogLevel::kWarn}}) {
    // Cleared for each case, so exactly one record, the one from this call, is checked; this also
    // drops the "first" record from the setup line.
    capture.Clear();
    internal::logEvent(c.verbosity, "GrpcServer::stop - gRPC server stopped");
    const auto records = capture.Records();
    // The verbosity is printed as a char, matching the character cast used for the unknown case.
    ASSERT_EQ(records.size(), 1u) << static_cast<char>(c.verbosity);
    EXPECT_EQ(records[0].level, c.level) << static_cast<char>(c.verbosity);
    EXPECT_EQ(records[0].text, "[grpc_server ] GrpcServer::stop - gRPC server stopped");
  }
}

}  // namespace
}  // namespace grpc_server_core
