/*
 * Debug and hash support for PortMapping and its Protocol enum. The hash folds the four fields in
 * declaration order from a zero seed, matching the field-by-field equality.
 */
#include "updater/engine/states/port_mapping.h"

#include "updater/engine/states/hash_combine.h"

namespace updater::states {

// A two-way choice: any value other than Tcp prints as "Udp", which covers both enumerators.
void debugFmt(debug::DebugWriter& w, Protocol protocol) { w.write(protocol == Protocol::Tcp ? "Tcp" : "Udp"); }

void debugFmt(debug::DebugWriter& w, const PortMapping& m) {
  debug::DebugStruct(w, "PortMapping")
      .field("container_port", m.container_port)
      .field("host_port", m.host_port)
      .field("host_ip", m.host_ip)
      .field("protocol", m.protocol)
      .finish();
}

std::size_t hashValue(const PortMapping& m) noexcept {
  std::size_t seed = 0;
  hashCombine(seed, m.container_port);
  hashCombine(seed, m.host_port);
  hashCombine(seed, m.host_ip);
  hashCombine(seed, m.protocol);
  return seed;
}

}  // namespace updater::states
