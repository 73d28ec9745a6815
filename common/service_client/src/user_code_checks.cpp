/*
 * Checks the wait and spin durations of a ClientConfig against fixed ranges. It returns the name
 * of the first failing check, or nullptr when all pass. A spin longer than its wait fails that
 * pair's mismatch check even when both values are in range.
 */
#include "common/service_client/grpc_client_user/user_code_checks.h"

#include <cstdint>

namespace grpc_client_user {

const char* invalidDurationRange(const grpc_client_core::ClientConfig& c) {
  struct Check {
    const char* name;
    bool bad;
  };
  // Order matters, since only the first failure is reported: deadlockWarningWait 400 with
  // readMessageWait 0 returns "deadlock warning". With readMessageWait 10 and readMessageSpin 20,
  // both ranges pass but "read message durations mismatch" is returned.
  const Check checks[] = {
      {"deadlock warning", c.deadlockWarningWait < 500 || c.deadlockWarningWait > 5000},
      {"deadlock warning spin", c.deadlockWarningSpin < 1 || c.deadlockWarningSpin > 1000},
      {"deadlock warning durations mismatch", c.deadlockWarningSpin > c.deadlockWarningWait},
      {"read message", c.readMessageWait < 1 || c.readMessageWait > 2000},
      {"read message spin", c.readMessageSpin < 1 || c.readMessageSpin > 1000},
      {"read message durations mismatch", c.readMessageSpin > c.readMessageWait},
      {"write message", c.writeMessageWait < 1 || c.writeMessageWait > 1500},
      {"write message spin", c.writeMessageSpin < 1 || c.writeMessageSpin > 750},
      {"write message durations mismatch", c.writeMessageSpin > c.writeMessageWait},
      {"reconnect", c.reconnectWait < 500 || c.reconnectWait > 60000},
      {"reconnect spin", c.reconnectSpin < 50 || c.reconnectSpin > 1000},
      {"reconnect durations mismatch", c.reconnectSpin > c.reconnectWait},
  };
  for (const auto& check : checks) {
    if (check.bad) return check.name;
  }
  return nullptr;
}

}  // namespace grpc_client_user
