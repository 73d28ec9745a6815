// Rounds of two sides of a rate benchmark: interleaved, so that drift hits
// both, and which side goes first alternates, so that neither always runs on
// the other's heels. Each side's figure is the median of its rounds.
#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

namespace bench {

struct RoundMedians {
  double a;
  double b;
};

// Nothing when a round of either side failed (gave a figure of 0 or less).
template <typename A, typename B>
std::optional<RoundMedians> alternatingRounds(int rounds, A sideA, B sideB) {
  std::vector<double> as, bs;
  for (int round = 0; round < rounds; ++round) {
    double a = 0;
    double b = 0;
    if (round % 2 == 0) {
      a = sideA();
      b = sideB();
    } else {
      b = sideB();
      a = sideA();
    }
    if (a <= 0 || b <= 0) {
      std::fprintf(stderr, "bench: a round failed (%.0f, %.0f)\n", a, b);
      return std::nullopt;
    }
    as.push_back(a);
    bs.push_back(b);
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return RoundMedians{median(std::move(as)), median(std::move(bs))};
}

}  // namespace bench
