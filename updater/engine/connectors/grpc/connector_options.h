// The waits of a connector's connection loop, injectable so tests run them short.
#pragma once

#include <chrono>

#include "updater/engine/runtime/sleep.h"

namespace connectors::grpc {

struct ConnectorOptions {
  // After a failed connection attempt; also the longest pause after streams that brought nothing.
  std::chrono::steady_clock::duration connectionPause = std::chrono::seconds(20);
  // The first pause after streams that brought nothing, doubling from there.
  std::chrono::steady_clock::duration firstBarrenPause = std::chrono::seconds(1);
  // How long one attempt may take to establish the connection.
  std::chrono::steady_clock::duration connectTimeout = std::chrono::seconds(30);
  updater::runtime::Sleeper sleep = updater::runtime::realSleeper();
};

}  // namespace connectors::grpc
