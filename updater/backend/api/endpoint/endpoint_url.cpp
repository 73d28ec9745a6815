#include "updater/backend/api/endpoint/endpoint_url.h"

#include <mutex>

#include "updater/common/log/log.h"

namespace updater::api::endpoint {
namespace {

constexpr const char* kTarget = "updater::api::endpoint";

// The backend clients all follow one watched URL and retry under their
// policies: the refusal of a URL is said once, when it is first tried.
void logRefusedOnce(const url::Url& base) {
  static std::mutex mutex;
  static std::string lastRefused;  // guarded by mutex
  {
    std::lock_guard lock(mutex);
    if (lastRefused == base.href()) return;
    lastRefused = base.href();
  }
  UPD_ERROR(kTarget, "Refusing backend url '{}': only https is accepted", base.href());
}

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
  if (base.scheme() != "https") {
    logRefusedOnce(base);
    return std::nullopt;
  }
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
