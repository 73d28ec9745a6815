#pragma once

namespace kx_corVane {

// A base that forbids copying and moving of the derived class.
class NoCopyMove {
 public:
  NoCopyMove(const NoCopyMove&) = delete;
  NoCopyMove& operator=(const NoCopyMove&) = delete;
  NoCopyMove(NoCopyMove&&) = delete;
  NoCopyMove& operator=(NoCopyMove&&) = delete;

 protected:
  NoCopyMove() = default;
  ~NoCopyMove() = default;
};

}  // namespace kx_corVane
