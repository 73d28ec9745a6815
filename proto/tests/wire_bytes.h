#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

// Raw wire bytes written as a list of numbers.
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(static_cast<std::uint8_t>(b)));
  return out;
}
