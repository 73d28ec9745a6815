/*
 * Renders the installer error's three kinds as text, both for messages and for the debug writer,
 * and gives the reader's error as the source of a Parse error.
 */
#include "updater/backend/installer/errors.h"

namespace updater::installer::errors {

std::string Error::to_string() const {
  if (const auto* general = get<General>()) return "General Error: " + general->text;
  if (const auto* parse = get<Parse>()) return "Parse Error: " + parse->error.to_string();
  // The variant always holds one of three kinds, so once General and Parse are ruled out this
  // pointer is non-null.
  return "Communication Error: " + get<Communication>()->text;
}

std::optional<api::updatelist::JsonError> Error::source() const {
  if (const auto* parse = get<Parse>()) return parse->error;
  return std::nullopt;
}

void debugFmt(debug::DebugWriter& w, const Error& error) {
  if (const auto* general = error.get<Error::General>()) {
    debug::DebugTuple(w, "General").field(general->text).finish();
  } else if (const auto* parse = error.get<Error::Parse>()) {
    debug::DebugTuple(w, "Parse").field(parse->error.to_string()).finish();
  } else {
    debug::DebugTuple(w, "Communication").field(error.get<Error::Communication>()->text).finish();
  }
}

}  // namespace updater::installer::errors
