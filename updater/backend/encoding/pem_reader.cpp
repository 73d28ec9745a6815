#include "updater/backend/encoding/pem_reader.h"

#include "updater/backend/encoding/base64.h"

namespace updater::encoding {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trimEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// The label of a boundary line "-----<prefix>LABEL-----", if it is one.
bool boundary(std::string_view line, std::string_view prefix, std::string_view* label) {
  line = trimEnd(line);
  if (line.substr(0, prefix.size()) != prefix || line.size() < prefix.size() + kDashes.size() ||
      line.substr(line.size() - kDashes.size()) != kDashes) {
    return false;
  }
  *label = line.substr(prefix.size(), line.size() - prefix.size() - kDashes.size());
  return true;
}

}  // namespace

std::string PemError::debug() const {
  switch (kind) {
    case Kind::MissingEndLine:
      return "MissingEndLine(\"" + detail + "\")";
    case Kind::MismatchedLabels:
      return "MismatchedLabels(" + detail + ")";
    case Kind::InvalidBase64:
      return "InvalidBase64(\"" + detail + "\")";
  }
  return "PemError";
}

tl::expected<std::vector<PemSection>, PemError> read_pem(std::string_view text) {
  std::vector<PemSection> sections;
  std::size_t pos = 0;
  auto nextLine = [&](std::string_view* line) {
    if (pos >= text.size()) return false;
    const std::size_t end = text.find('\n', pos);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    *line = text.substr(pos, stop - pos);
    pos = stop == text.size() ? stop : stop + 1;
    return true;
  };
  std::string_view line;
  while (nextLine(&line)) {
    std::string_view label;
    if (!boundary(line, kBegin, &label)) continue;
    std::string body;
    bool ended = false;
    while (nextLine(&line)) {
      std::string_view endLabel;
      if (boundary(line, kEnd, &endLabel)) {
        if (endLabel != label) {
          return tl::unexpected(PemError{PemError::Kind::MismatchedLabels,
                                         "\"" + std::string(label) + "\", \"" + std::string(endLabel) + "\""});
        }
        ended = true;
        break;
      }
      for (char ch : line) {
        if (ch != ' ' && ch != '\t' && ch != '\r') body.push_back(ch);
      }
    }
    if (!ended) return tl::unexpected(PemError{PemError::Kind::MissingEndLine, std::string(label)});
    auto contents = decode_base64(body);
    if (!contents) return tl::unexpected(PemError{PemError::Kind::InvalidBase64, std::string(label)});
    sections.push_back({std::string(label), std::move(*contents)});
  }
  return sections;
}

}  // namespace updater::encoding
