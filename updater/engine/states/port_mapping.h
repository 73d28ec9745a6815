/*
 * One container port binding with its protocol, compared field by field, together with its debug
 * and hash functions.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "updater/common/debug/debug_writer.h"

namespace updater::states {

// Stored in one byte; Tcp is the default of a new mapping.
enum class Protocol : std::uint8_t { Tcp, Udp };

// One port binding of a module's container.
struct PortMapping {
  // Zero by default. The 16-bit type covers the whole port range 0–65535.
  std::uint16_t container_port = 0;
  std::uint16_t host_port = 0;
  // Empty when no host address is given.
  std::optional<std::string> host_ip;
  Protocol protocol = Protocol::Tcp;

  friend bool operator==(const PortMapping&, const PortMapping&) = default;
};

void debugFmt(debug::DebugWriter& w, Protocol protocol);
void debugFmt(debug::DebugWriter& w, const PortMapping& mapping);
std::size_t hashValue(const PortMapping& mapping) noexcept;

}  // namespace updater::states
