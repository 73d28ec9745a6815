// The three compiled expressions of the CONNECT parser. Compiling them costs
// far more than a whole request's parse, and every worker's parser builds the
// same ones: the set compiled last is kept and handed to every parser that
// asks for the same expressions. A compiled expression is only read while
// matching, so the workers' threads share it without a lock.
#pragma once

#include <memory>
#include <mutex>
#include <regex>
#include <string>

namespace tunnel_gate {

class Compiled_expressions {
 public:
  // The compiled set for these expressions, shared with earlier callers that
  // asked for the same ones. Throws std::regex_error when one does not compile.
  static std::shared_ptr<const Compiled_expressions> get(const std::string& request_line,
                                                         const std::string& host_line,
                                                         const std::string& authorization);

  Compiled_expressions(const std::string& request_line, const std::string& host_line,
                       const std::string& authorization);

  const std::regex& request_line() const { return m_request_line; }
  const std::regex& host_line() const { return m_host_line; }
  const std::regex& authorization() const { return m_authorization; }

 private:
  bool compiled_from(const std::string& request_line, const std::string& host_line,
                     const std::string& authorization) const;

  static std::mutex m_latest_mutex;
  static std::shared_ptr<const Compiled_expressions> m_latest;  // guarded by m_latest_mutex

  const std::string m_request_line_text;
  const std::string m_host_line_text;
  const std::string m_authorization_text;
  const std::regex m_request_line;
  const std::regex m_host_line;
  const std::regex m_authorization;
};

}  // namespace tunnel_gate
