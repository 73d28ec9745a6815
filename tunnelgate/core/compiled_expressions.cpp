/*
 * Keeps one process-wide compiled set behind a mutex. get returns that set when its source texts
 * equal the requested ones; otherwise it compiles a new set and makes it the kept one. Callers
 * holding an older set keep it alive through their shared_ptr, so replacing it leaves no regex in
 * use dangling.
 */
#include "tunnelgate/core/compiled_expressions.h"

namespace tunnel_gate {
namespace {

// Every expression uses ECMAScript syntax and matches case-insensitively; optimize spends compile
// time for faster matching.
constexpr auto flags = std::regex::ECMAScript | std::regex::icase | std::regex::optimize;

}  // namespace

std::mutex Compiled_expressions::m_latest_mutex;
std::shared_ptr<const Compiled_expressions> Compiled_expressions::m_latest;

std::shared_ptr<const Compiled_expressions> Compiled_expressions::get(const std::string& request_line,
                                                                      const std::string& host_line,
                                                                      const std::string& authorization) {
  {
    std::lock_guard lock(m_latest_mutex);
    // Compared by text, so any caller asking for equal strings reuses the kept set.
    if (m_latest && m_latest->compiled_from(request_line, host_line, authorization)) return m_latest;
  }
  // Compiled outside the lock: two first callers may both compile, and the
  // later one's set is kept; both sets are equal.
  auto compiled = std::make_shared<const Compiled_expressions>(request_line, host_line, authorization);
  std::lock_guard lock(m_latest_mutex);
  m_latest = compiled;
  return compiled;
}

Compiled_expressions::Compiled_expressions(const std::string& request_line, const std::string& host_line,
                                           const std::string& authorization)
    : m_request_line_text(request_line),
      m_host_line_text(host_line),
      m_authorization_text(authorization),
      m_request_line(request_line, flags),
      m_host_line(host_line, flags),
      m_authorization(authorization, flags) {}

bool Compiled_expressions::compiled_from(const std::string& request_line, const std::string& host_line,
                                         const std::string& authorization) const {
  return m_request_line_text == request_line && m_host_line_text == host_line &&
         m_authorization_text == authorization;
}

}  // namespace tunnel_gate
