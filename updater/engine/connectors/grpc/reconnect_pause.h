// The pause before a connector's next attempt after a stream that brought
// nothing (a refused registration, or an end before any message reached the
// message handler): the first such attempt follows at once, each further one
// in a row waits 1 second, doubling up to the connection pause. A stream that
// delivered a message starts the count again. A peer that keeps refusing (a
// routine already held by a module) would otherwise be asked in a tight loop.
#pragma once

#include <chrono>
#include <cstdint>

namespace connectors::grpc {

class ReconnectPause {
 public:
  using Duration = std::chrono::steady_clock::duration;
  explicit ReconnectPause(Duration first = std::chrono::seconds(1), Duration cap = std::chrono::seconds(20))
      : m_first(first), m_cap(cap) {}

  // The pause before the next attempt after a stream that brought nothing.
  Duration afterBarrenStream();
  void reset() { m_barren = 0; }

 private:
  Duration m_first;
  Duration m_cap;
  std::uint32_t m_barren = 0;
};

}  // namespace connectors::grpc
