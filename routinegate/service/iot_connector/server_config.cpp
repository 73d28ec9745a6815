/*
 * Keeps the diagnostics service's gRPC server settings in one function-local static, built on the
 * first call and shared by reference after that.
 */
#include "routinegate/service/iot_connector/server_config.h"

namespace iot_connector {

const grpc_server_core::ServerConfig& serverConfig() {
  // Message limits are 1.5 MiB each way and the resource quota is ten times that.
  static const grpc_server_core::ServerConfig config{
      .numberOfAsyncThreads = 2,
      .numberOfSyncThreads = 1,
      .maxConcurrentStreams = 15,
      .maxSendMessageLength = 1572864,
      .maxReceiveMessageLength = 1572864,
      .resourceQuotaBytes = 15728640,
      .enableRetries = true,
      .enableDefaultHealthCheckService = false,
      .keepaliveTimeMs = 10000,
      .keepaliveTimeoutMs = 1000,
      .keepalivePermitWithoutCalls = true,
      .maxPingStrikes = 5,
      .maxPingsWithoutData = 0,
      .minTimeBetweenPingsMs = 9000,
      .minPingIntervalWithoutDataMs = 9000,
  };
  return config;
}

}  // namespace iot_connector
