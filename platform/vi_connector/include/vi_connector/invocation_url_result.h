// Result codes of an invocation-URL answer.
#pragma once

#include <cstdint>

namespace vi_connector {

enum InvocationUrlResult : std::uint8_t {
  InvocationUrlSuccess = 0,
  InvocationUrlSessionNotStarted = 1,
  InvocationUrlTimeout = 2,
  InvocationUrlOperationIdNotFound = 3,
  InvocationUrlTransactionTypeNotFound = 4,
  InvocationUrlNoConnectionState = 5,
  InvocationUrlServiceManagementError = 6,
};

}  // namespace vi_connector
