// Why a signed update list was refused. Its display text is the variant's
// text; the cause (the X.509, base64 or JWS fault) is kept beside it.
#pragma once

#include <string>

#include "updater/common/error/error.h"

namespace vora {

class VoraError {
 public:
  enum class Kind { Cert, ChainVerification, Decoding, Jws };

  // Cert: a certificate OpenSSL cannot read; message names which one.
  static VoraError cert(std::string source, std::string message) {
    return VoraError(Kind::Cert, std::move(message), std::move(source));
  }
  static VoraError chain_verification(std::string text) { return VoraError(Kind::ChainVerification, std::move(text), ""); }
  static VoraError decoding(std::string source) { return VoraError(Kind::Decoding, "decoding error", std::move(source)); }
  static VoraError jws(std::string source) { return VoraError(Kind::Jws, "JWS error", std::move(source)); }

  Kind kind() const { return kind_; }
  // "Error parsing EE certificate", "CA '...' is expired.", "JWS error", ...
  const std::string& display() const { return display_; }
  const std::string& source() const { return source_; }

  // The display text with the cause beneath it.
  updater::Error to_error() const {
    return source_.empty() ? updater::Error(display_) : updater::Error(source_).context(display_);
  }

 private:
  VoraError(Kind kind, std::string display, std::string source)
      : kind_(kind), display_(std::move(display)), source_(std::move(source)) {}
  Kind kind_;
  std::string display_;
  std::string source_;
};

}  // namespace vora
