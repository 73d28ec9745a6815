/*
 * Turns a count of barren streams in a row into a doubling, capped pause.
 */
#include "updater/engine/connectors/grpc/reconnect_pause.h"

#include <algorithm>

namespace connectors::grpc {

ReconnectPause::Duration ReconnectPause::afterBarrenStream() {
  const std::uint32_t previous = m_barren;
  if (m_barren < 64) ++m_barren;
  if (previous == 0) return Duration::zero();
  Duration pause = m_first;
  // With 1 s first and 20 s cap, successive calls give 0, 1, 2, 4, 8, 16, then 20 s onward.
  for (std::uint32_t i = 1; i < previous && pause < m_cap; ++i) pause *= 2;
  return std::min(pause, m_cap);
}

}  // namespace connectors::grpc
