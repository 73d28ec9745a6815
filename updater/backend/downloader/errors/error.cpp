/*
 * Renders a downloader error in its display form, its chained form and its debug form. display
 * picks a prefix for each kind and adds the carried text. chain repeats the text for the kinds
 * that wrap a source error. InterruptedError carries no text, so all three forms show it by name
 * alone.
 */
#include "updater/backend/downloader/errors/error.h"

namespace downloader::errors {
namespace {

const char* variantName(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::UnexpectedError: return "UnexpectedError";
    case Error::Kind::RequestError: return "RequestError";
    case Error::Kind::DockerError: return "DockerError";
    case Error::Kind::WriteError: return "WriteError";
    case Error::Kind::HashError: return "HashError";
    case Error::Kind::AuthenticationError: return "AuthenticationError";
    case Error::Kind::InterruptedError: return "InterruptedError";
  }
  // Reached only for a value outside the listed kinds, since every kind returns inside the switch.
  return "";
}

const char* prefix(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::UnexpectedError: return "Unexpected error: ";
    case Error::Kind::RequestError: return "Request error: ";
    case Error::Kind::DockerError: return "Docker error: ";
    case Error::Kind::WriteError: return "Write error: ";
    case Error::Kind::HashError: return "Hash error: ";
    case Error::Kind::AuthenticationError: return "Authentication failed: ";
    case Error::Kind::InterruptedError: return "Interrupted";
  }
  return "";
}

}  // namespace

std::string Error::display() const {
  // Interrupted ignores text completely, even when text is not empty.
  if (kind == Kind::InterruptedError) return prefix(kind);
  return prefix(kind) + text;
}

std::string Error::chain() const {
  const bool wraps = kind == Kind::RequestError || kind == Kind::DockerError || kind == Kind::WriteError;
  // The text is added a second time. Example: Error::write("disk full") gives "Write error: disk
  // full: disk full", while Error::hash("bad") gives "Hash error: bad".
  return wraps ? display() + ": " + text : display();
}

void debugFmt(updater::debug::DebugWriter& w, const Error& error) {
  if (error.kind == Error::Kind::InterruptedError) {
    w.write(variantName(error.kind));
    return;
  }
  // Example: a HashError with text "x" is written as HashError("x").
  updater::debug::DebugTuple(w, variantName(error.kind)).field(error.text).finish();
}

}  // namespace downloader::errors
