// The error of the image downloader. Its display form is what the engine
// reports for a module; the variant decides whether the module's work
// directory is kept for the next attempt.
#pragma once

#include <string>

#include "updater/common/debug/debug_writer.h"

namespace downloader::errors {

struct Error {
  enum class Kind {
    UnexpectedError,
    RequestError,
    DockerError,
    WriteError,
    HashError,
    AuthenticationError,
    InterruptedError,
  };
  Kind kind;
  // The carried text: a message, or the display form of the source error
  // (HTTP client, container engine, file system). Empty for InterruptedError.
  std::string text;

  static Error unexpected(std::string text) { return {Kind::UnexpectedError, std::move(text)}; }
  static Error request(std::string text) { return {Kind::RequestError, std::move(text)}; }
  static Error docker(std::string text) { return {Kind::DockerError, std::move(text)}; }
  static Error write(std::string text) { return {Kind::WriteError, std::move(text)}; }
  static Error hash(std::string text) { return {Kind::HashError, std::move(text)}; }
  static Error authentication(std::string text) { return {Kind::AuthenticationError, std::move(text)}; }

  // "Write error: ...", "Interrupted", ...
  std::string display() const;
  // The display form followed by the source error's, for the variants that
  // wrap one (request, container engine, file system).
  std::string chain() const;
  // A failure worth resuming: the module's directory stays for the next try.
  bool keepsDirectory() const { return kind != Kind::DockerError && kind != Kind::WriteError; }

  friend bool operator==(const Error&, const Error&) = default;
};

// "HashError(\"...\")", "Interrupted" without content.
void debugFmt(updater::debug::DebugWriter& w, const Error& error);

}  // namespace downloader::errors
