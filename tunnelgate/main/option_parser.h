// Reads the command line and STRAMO_LOGLEVEL into a Configuration. Parsing
// runs before the logger exists, so its messages are collected with their
// levels and written once logging is set up.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tunnelgate/main/configuration.h"

namespace tunnel_gate {

class Option_parser {
 public:
  using Message = std::pair<int, std::string>;  // (level number, text)

  Option_parser();
  virtual ~Option_parser() = default;
  Option_parser(const Option_parser&) = delete;
  Option_parser& operator=(const Option_parser&) = delete;

  // Bad values keep their defaults; never fails.
  Configuration parse(int argc, char** argv);
  const std::vector<Message>& messages() const { return m_messages; }

 private:
  enum Source : int { default_source = 0, command_line = 1, environment = 2 };

  // The level of a word in any letter case; 0 (TRACE) with a warning when
  // it names none.
  int level_of(const std::string& word);
  std::string level_name(int level) const;
  template <typename T>
  T number_option(const char* argument, const char* name, T default_value, long long lower_exclusive,
                  long long upper);

  const std::map<std::string, int> m_levels;
  Source m_source = default_source;
  std::vector<Message> m_messages;
};

}  // namespace tunnel_gate
