#include "updater/backend/api/endpoint/endpoint_url.h"

namespace updater::api::endpoint {
namespace {

std::string escape(const std::string& text, bool question) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '#') {
      out += "%23";
    } else if (c == '?' && question) {
      out += "%3F";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> resolve(const url::Url& base, const std::string& target) {
  if (!base.hasHost() || target.empty() || target.front() != '/') return std::nullopt;
  std::string text = base.scheme() + "://";
  if (!base.username().empty() || !base.password().empty()) {
    text += base.username() + (base.password().empty() ? "" : ":" + base.password()) + "@";
  }
  text += base.host();
  if (base.port()) {
    text += ':';
    text += std::to_string(*base.port());
  }
  auto resolved = url::Url::parse(text + target);
  if (!resolved) return std::nullopt;
  return resolved->href();
}

std::string pathPiece(const std::string& text) { return escape(text, true); }
std::string queryPiece(const std::string& text) { return escape(text, false); }

}  // namespace updater::api::endpoint
