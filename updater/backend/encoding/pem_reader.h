// Reader of PEM text (RFC 7468): the sections of a text in order, each with
// its label and decoded body. Text outside sections is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace updater::encoding {

struct PemSection {
  std::string label;
  std::vector<std::uint8_t> contents;
};

// Why a text is not PEM; debug() names the fault and where it lies.
struct PemError {
  enum class Kind { MissingEndLine, MismatchedLabels, InvalidBase64 };
  Kind kind;
  std::string detail;
  std::string debug() const;
};

tl::expected<std::vector<PemSection>, PemError> read_pem(std::string_view text);

}  // namespace updater::encoding
