#pragma once

#include <cstdint>

namespace grpc_server_core {

// Settings of one server object. The owner keeps them as a constant record;
// nothing here is read from a file or the environment.
struct ServerConfig {
  std::uint32_t numberOfAsyncThreads = 0;   // completion-queue threads (asynchronous mode)
  std::uint32_t numberOfSyncThreads = 0;    // resource-quota thread limit (synchronous mode)
  std::int32_t maxConcurrentStreams = 0;    // "grpc.max_concurrent_streams"
  std::int32_t maxSendMessageLength = 0;    // bytes
  std::int32_t maxReceiveMessageLength = 0; // bytes
  std::uint64_t resourceQuotaBytes = 0;
  bool enableRetries = false;                     // "grpc.enable_retries"
  bool enableDefaultHealthCheckService = false;
  std::int32_t keepaliveTimeMs = 0;               // "grpc.keepalive_time_ms"
  std::int32_t keepaliveTimeoutMs = 0;            // "grpc.keepalive_timeout_ms"
  bool keepalivePermitWithoutCalls = false;       // "grpc.keepalive_permit_without_calls"
  std::int32_t maxPingStrikes = 0;                // "grpc.http2.max_ping_strikes"
  std::int32_t maxPingsWithoutData = 0;           // "grpc.http2.max_pings_without_data"
  std::int32_t minTimeBetweenPingsMs = 0;         // "grpc.http2.min_time_between_pings_ms"
  std::int32_t minPingIntervalWithoutDataMs = 0;  // "grpc.http2.min_ping_interval_without_data_ms"
};

}  // namespace grpc_server_core
