/*
 * Keeps messages outermost first, so context inserts at the front and chain joins from the front.
 */
#include "updater/common/error/error.h"

namespace updater {

Error::Error(std::string message) { m_messages.push_back(std::move(message)); }

Error Error::fatal(std::string message) {
  Error error(std::move(message));
  error.m_fatal = true;
  return error;
}

Error Error::context(std::string message) const& {
  // The lvalue form copies the error and wraps the copy, leaving the original as it was.
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

Error Error::context(std::string message) && {
  m_messages.insert(m_messages.begin(), std::move(message));
  return std::move(*this);
}

std::string Error::chain() const {
  std::string text;
  for (const auto& message : m_messages) {
    // The separator goes before every message but the first, even an empty one, so "" wrapped in
    // "a" gives "a: ".
    if (!text.empty() || &message != &m_messages.front()) text += ": ";
    text += message;
  }
  return text;
}

}  // namespace updater
