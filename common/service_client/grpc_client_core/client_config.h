// Configuration of a gRPC client of the framework and of the user-code state
// machines that it runs. Durations are whole milliseconds.
#pragma once

#include <cstdint>

namespace grpc_client_core {

struct ClientConfig {
  std::uint32_t numberOfGrpcThreads = 1;       // completion-queue threads, at most 32
  std::uint32_t numberOfCompletionQueues = 1;  // at most 32
  std::int64_t completionQueueWait = 200;      // one completion-queue poll
  std::uint32_t numberOfUserCodeThreads = 1;   // at most 48; 0 starts none
  std::int64_t userCodeQueueWait = 200;        // longest idle wait of a user-code thread
  std::int64_t deadlockWarningWait = 750;      // how long a call may take to finish
  std::int64_t deadlockWarningSpin = 750;
  std::int64_t readMessageWait = 75;
  std::int64_t readMessageSpin = 75;
  std::int64_t writeMessageWait = 1000;        // polling period of a write acknowledgement
  std::int64_t writeMessageSpin = 200;
  std::int64_t reconnectWait = 1000;           // pause before starting over
  std::int64_t reconnectSpin = 200;
  std::int32_t maxSendMessageLength = 1572864;
  std::int32_t maxReceiveMessageLength = 1572864;
  bool enableRetries = false;
  std::int32_t keepaliveTimeMs = 10000;
  std::int32_t keepaliveTimeoutMs = 1000;
  bool keepalivePermitWithoutCalls = true;
  std::int32_t maxPingStrikes = 5;
  std::int32_t maxPingsWithoutData = 0;
  std::int32_t initialReconnectBackoffMs = 1000;
  std::int32_t minReconnectBackoffMs = 1000;
  std::int32_t maxReconnectBackoffMs = 1000;
};

}  // namespace grpc_client_core
