/*
 * Small helpers for the OCI download, covering URL building by placeholder substitution, parsing
 * one key=value part of a WWW-Authenticate challenge, and writing and checking files by their
 * SHA-256. A Sha256 wrapper over OpenSSL's EVP interface hashes data in any number of pieces and
 * yields lower-case hex. Both write_str_to_file and check_hash_of_file work with that bare hex.
 * Callers holding a "sha256:" digest therefore compare through strip_sha256. Each file descriptor
 * is owned by a scope-bound Fd, so it is closed on every return path.
 */
#include "updater/backend/downloader/oci/download_helpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "updater/common/log/log.h"

namespace downloader::oci::download {
namespace {

constexpr const char* kTarget = "downloader::oci::download";

// Two lower-case hex digits per byte, high nibble first; for example the byte 0xa5 becomes "a5",
// and an empty input gives an empty string.
std::string hex(const unsigned char* bytes, unsigned int length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

// Owns one OpenSSL digest context set up for SHA-256. update may be called any number of times
// before finishHex, which finalizes the context, so each instance yields one digest.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(const void* data, std::size_t length) { EVP_DigestUpdate(ctx_.get(), data, length); }
  std::string finishHex() {
    // EVP_MAX_MD_SIZE bounds every digest; for SHA-256 length comes back as 32, giving 64 hex
    // characters.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    return hex(digest.data(), length);
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Closes the descriptor when the scope ends.
struct Fd {
  // A negative value means nothing is open, so the destructor skips close.
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads errno when called, so it must run right after the failing system call, before anything
// else can change errno.
std::string systemError(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the
  // placeholder is not replaced again and the loop always ends.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

tl::expected<updater::url::Url, Error> replace_placeholders(std::string_view url_template, std::string_view host,
                                                            std::string_view name, std::string_view tag) {
  std::string text(url_template);
  replaceAll(text, "{host}", host);
  replaceAll(text, "{name}", name);
  replaceAll(text, "{tag}", tag);
  auto url = updater::url::Url::parse(text);
  if (!url) return tl::unexpected(Error::unexpected(url.error().message()));
  return *url;
}

// Example: key "realm" and part realm="R" give R. Quotes are stripped only at the two ends, so a
// quote inside the value stays.
tl::expected<std::string, Error> parse_authenticate(std::string_view key, std::string_view part) {
  const std::string prefix = std::string(key) + "=";
  if (!part.starts_with(prefix)) return tl::unexpected(Error::unexpected("no " + std::string(key) + " in " + std::string(part)));
  std::string_view value = part.substr(prefix.size());
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  return std::string(value);
}

tl::expected<std::string, Error> write_str_to_file(const std::filesystem::path& path, std::string_view text) {
  UPD_DEBUG(kTarget, "Write config to {}", path.string());
  UPD_DEBUG(kTarget, "Open file {}", path.string());
  // Emptied first: a shorter text must not leave an older tail behind.
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
  if (file.fd < 0) return tl::unexpected(Error::write(systemError("cannot open", path)));
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(file.fd, rest.data(), rest.size());
    // A write interrupted by a signal is retried; a short write leaves the rest in the view for
    // the next pass.
    if (n < 0 && errno == EINTR) continue;
    // A zero return is also treated as a failure, so the loop cannot spin without progress.
    if (n <= 0) return tl::unexpected(Error::write(systemError("cannot write", path)));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // The digest is of the text in memory, not of bytes read back from disk.
  return sha256_hex(text);
}

tl::expected<void, Error> check_hash_of_file(const std::filesystem::path& path, std::string_view digest) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return tl::unexpected(Error::write(systemError("cannot open", path)));
  Sha256 sha;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::read(file.fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Any read error other than EINTR ends the check with a WriteError; end of file ends the loop.
    if (n < 0) return tl::unexpected(Error::write(systemError("cannot read", path)));
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<std::size_t>(n));
  }
  // Exact string comparison: the computed hex is lower case, so a digest written with upper-case
  // hex never matches.
  if (sha.finishHex() != strip_sha256(digest)) {
    return tl::unexpected(Error::hash("hash of file " + path.string() + " doesn't match"));
  }
  return {};
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finishHex();
}

bool is_sha256_digest(std::string_view digest) {
  // 7 characters for "sha256:" plus 64 hex characters, 71 in total; upper-case hex is refused.
  if (!digest.starts_with("sha256:") || digest.size() != 7 + 64) return false;
  for (const char c : digest.substr(7)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string_view strip_sha256(std::string_view digest) {
  // A digest without the prefix is returned unchanged.
  if (digest.starts_with("sha256:")) digest.remove_prefix(7);
  return digest;
}

}  // namespace downloader::oci::download
