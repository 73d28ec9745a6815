#include "updater/backend/api/endpoint/endpoint_url.h"

#include <mutex>

#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"

namespace updater::api::endpoint {
namespace {

constexpr const char* kTarget = "updater::api::endpoint";

// The backend clients all follow one watched URL and retry under their
// policies: a refused URL is named once, when it is first tried, and again
// only after a URL was accepted in between. It is named as every URL in the
// log is, without user name and password.
class Refusals {
 public:
  void refused(const url::Url& base) {
    const std::string shown = url::shown(base);
    {
      std::lock_guard lock(m_mutex);
      if (m_last == shown) return;
      m_last = shown;
    }
    UPD_ERROR(kTarget, "Refusing backend url '{}': only https is accepted", shown);
  }
  void accepted() {
    std::lock_guard lock(m_mutex);
    m_last.clear();
  }

 private:
  std::mutex m_mutex;
  std::string m_last;  // guarded by m_mutex
};

Refusals& refusals() {
  static Refusals instance;
  return instance;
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
    refusals().refused(base);
    return std::nullopt;
  }
  refusals().accepted();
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
