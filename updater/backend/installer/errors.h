// The installer's error: General, Parse (the JSON reader's error, also its
// source) or Communication (any error, carried as its printed text).
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "updater/backend/api/updatelist/json_error.h"
#include "updater/common/debug/debug_writer.h"

namespace updater::installer::errors {

class Error {
 public:
  struct General {
    std::string text;
  };
  struct Parse {
    api::updatelist::JsonError error;
  };
  struct Communication {
    std::string text;
  };

  static Error general(std::string text) { return Error(General{std::move(text)}); }
  static Error parse(api::updatelist::JsonError error) { return Error(Parse{std::move(error)}); }
  static Error communication(std::string text) { return Error(Communication{std::move(text)}); }

  template <typename V>
  const V* get() const noexcept {
    return std::get_if<V>(&m_value);
  }
  // "General Error: ...", "Parse Error: ...", "Communication Error: ...".
  std::string to_string() const;
  // The reader's error of a Parse error.
  std::optional<api::updatelist::JsonError> source() const;

 private:
  explicit Error(std::variant<General, Parse, Communication> value) : m_value(std::move(value)) {}
  std::variant<General, Parse, Communication> m_value;
};

// General("..."), Parse(...), Communication("...").
void debugFmt(debug::DebugWriter& w, const Error& error);

}  // namespace updater::installer::errors
