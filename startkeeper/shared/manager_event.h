#pragma once

namespace kx_corVane {

// Event numbers that the connection clients pass to their observers.
enum ManagerEvent : int {
  VcClientInitialised = 0,
  ViClientInitialised = 1,
  VcConnected = 2,
  ViSessionStarted = 3,
};

}  // namespace kx_corVane
