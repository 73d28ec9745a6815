// The small steps of an image load: URLs from templates, the challenge's
// parameters, digests of texts and files, and the digest form that may become
// a file name or a URL.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "updater/backend/downloader/errors/error.h"
#include "updater/common/url/url.h"

namespace downloader::oci::download {

using errors::Error;

// Replaces every "{host}", then "{name}", then "{tag}" and parses the text as
// a URL (UnexpectedError with the parser's message).
tl::expected<updater::url::Url, Error> replace_placeholders(std::string_view url_template, std::string_view host,
                                                            std::string_view name, std::string_view tag);

// The value of "key=..." in one part of a challenge, every leading and
// trailing double quote removed; UnexpectedError when the part has another key.
tl::expected<std::string, Error> parse_authenticate(std::string_view key, std::string_view part);

// Writes the text to the file (created or emptied, mode 0666 before the
// umask); the lower-case hex SHA-256 of the text. File errors: WriteError.
tl::expected<std::string, Error> write_str_to_file(const std::filesystem::path& path, std::string_view text);

// Streams the file through SHA-256 in 8192-byte reads and compares with the
// digest (its "sha256:" prefix dropped): HashError when they differ,
// WriteError when the file cannot be read.
tl::expected<void, Error> check_hash_of_file(const std::filesystem::path& path, std::string_view digest);

// Lower-case hex SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// "sha256:" followed by exactly 64 lower-case hex digits: the only form that
// becomes a file name or part of a URL here.
bool is_sha256_digest(std::string_view digest);

// The digest without a leading "sha256:".
std::string_view strip_sha256(std::string_view digest);

}  // namespace downloader::oci::download
