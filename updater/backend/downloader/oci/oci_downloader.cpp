/*
 * Loads one image from a registry into a build directory and packs it as an import archive.
 * load_oci_image fixes the order of the steps. get_access_token obtains the bearer token that get
 * and get_blob need. get_manifest fetches the manifest and checks it against the pinned digest,
 * and load_config stores the config under its digest. determine_delta asks the runtime which
 * layers it already has, and download_layers fills one directory per chain id. Last, manifest.json
 * and the tar are written. Disk work runs on the blocking pool through blocking and HTTP goes
 * through send_async; each step returns an Error and the first failure ends the load.
 */
#include "updater/backend/downloader/oci/oci_downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "updater/backend/blocking/run_blocking.h"
#include "updater/backend/downloader/oci/download_helpers.h"
#include "updater/backend/downloader/oci/image_archive.h"
#include "updater/backend/http_client/send_async.h"
#include "updater/backend/http_client/status.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"

namespace downloader::oci::download {
namespace {

constexpr const char* kTarget = "downloader::oci::download";
constexpr const char* kLayersTarget = "downloader::oci::download::layers";

using errors::Error;
using updater::http_client::Request;
using updater::http_client::Response;

// Form encoding for the token body: letters, digits and * - . _ stay, a space becomes '+', and
// every other byte becomes %XX in upper-case hex; for example "a b/c" becomes "a+b%2Fc".
std::string formEncode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The cast to unsigned char keeps isalnum defined for bytes above 0x7f, which are then
    // percent-encoded.
    if (std::isalnum(byte) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 0x0f];
    }
  }
  return out;
}

// Strips spaces, tabs, CR and LF at both ends; all-whitespace input gives an empty string.
std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// True when every byte is a tab or printable ASCII from 0x20 to 0x7e; an empty text passes.
bool visibleAscii(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return false;
  }
  return true;
}

// Debug description of a response for the log; the URL goes through shown before it is printed.
std::string describe(const Response& response, const updater::url::Url& url) {
  std::string headers;
  for (const auto& [name, value] : response.headers) {
    if (!headers.empty()) headers += ", ";
    headers += updater::debug::debugString(name) + ": " + updater::debug::debugString(value);
  }
  return "Response { url: " + updater::debug::debugString(updater::url::shown(url)) +
         ", status: " + std::to_string(response.status) + ", headers: {" + headers + "} }";
}

// A descriptor digest or diff id before it becomes a path or a URL.
tl::expected<void, Error> checkDigest(const std::string& what, const std::string& digest) {
  if (is_sha256_digest(digest)) return {};
  return tl::unexpected(Error::hash(what + " is not a sha256 digest: " + updater::debug::debugString(digest)));
}

// Removes whatever is at the path (a link itself, never its target).
tl::expected<void, Error> removeEntry(const std::filesystem::path& path) {
  std::error_code ec;
  // remove on a link deletes the link itself, and a missing path is not an error, so callers can
  // use this before creating anything.
  std::filesystem::remove(path, ec);
  if (ec) return tl::unexpected(Error::write("cannot remove " + path.string() + ": " + ec.message()));
  return {};
}

// Writes a one-byte placeholder for a layer the engine already holds, so the import manifest still
// lists one file per layer.
tl::expected<void, Error> writePlaceholder(const std::filesystem::path& path) {
  // Removing first replaces a link left by an earlier run instead of writing through it;
  // O_NOFOLLOW refuses a link that appears in between.
  if (auto removed = removeEntry(path); !removed) return removed;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return tl::unexpected(Error::write("cannot open " + path.string() + ": " + std::strerror(errno)));
  const char byte = 0x01;
  const bool written = ::write(fd, &byte, 1) == 1;
  // errno is saved before close, which may overwrite it.
  const int savedErrno = errno;
  ::close(fd);
  if (!written) return tl::unexpected(Error::write("cannot write " + path.string() + ": " + std::strerror(savedErrno)));
  return {};
}

tl::expected<void, Error> createLink(const std::filesystem::path& path, const std::string& target) {
  // symlink fails with EEXIST when something is already at the path, so the old entry goes first.
  if (auto removed = removeEntry(path); !removed) return removed;
  if (::symlink(target.c_str(), path.c_str()) != 0) {
    return tl::unexpected(Error::write("cannot link " + path.string() + ": " + std::strerror(errno)));
  }
  return {};
}

tl::expected<void, Error> createDirectories(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return tl::unexpected(Error::write("cannot create " + path.string() + ": " + ec.message()));
  return {};
}

// The file downloader's error without its display prefix.
Error fromLoadError(const file_downloader::LoadError& error) {
  // Drops the text up to the first ": "; for example "prefix: disk full" becomes "disk full", and
  // text without that separator is kept whole.
  const auto colon = error.text.find(": ");
  std::string inner = colon == std::string::npos ? error.text : error.text.substr(colon + 2);
  // Only WriteError keeps its kind; every other kind becomes UnexpectedError.
  return error.kind == file_downloader::LoadError::Kind::WriteError ? Error::write(std::move(inner))
                                                                    : Error::unexpected(std::move(inner));
}

}  // namespace

OCIDownloader::OCIDownloader(const OciDownloadItem& item, std::filesystem::path module_dir, Services services)
    : item_(item), module_dir_(std::move(module_dir)), build_dir_(module_dir_ / "build"), services_(std::move(services)) {}

template <typename T, typename Job>
Outcome<T> OCIDownloader::blocking(const Job& jobIn) {
  // The job is copied into the lambda so it outlives this frame while it runs on the pool; the
  // cancellation flag passed in by run_blocking is ignored.
  auto wrapped = [job = jobIn](const std::atomic<bool>&) { return job(); };
  auto result = co_await updater::blocking::run_blocking<tl::expected<T, Error>>(*services_.blocking_pool,
                                                                                  std::move(wrapped));
  co_return result;
}

Outcome<void> OCIDownloader::load_oci_image() {
  // The token must come first: get refuses to send without token_.
  if (auto token = co_await get_access_token(); !token) co_return tl::unexpected(token.error());
  auto manifest = co_await get_manifest();
  if (!manifest) co_return tl::unexpected(manifest.error());
  auto image = co_await load_config(*manifest);
  if (!image) co_return tl::unexpected(image.error());
  auto delta = co_await determine_delta(*image);
  if (!delta) co_return tl::unexpected(delta.error());
  auto layerPaths = co_await download_layers(*delta, *manifest);
  if (!layerPaths) co_return tl::unexpected(layerPaths.error());

  // load_config wrote the config under this bare hex, and the import manifest refers to the config
  // file by the same name.
  const std::string configHex(strip_sha256(manifest->config.digest));
  UPD_DEBUG(kTarget, "Writing import manifest {} to flash", configHex);
  // repotags holds only item_.image; layers are the relative paths download_layers returned, one
  // per layer and in order.
  const std::string importManifest = docker::write_import_manifest({configHex, {item_.image}, *layerPaths});
  // The path and text are captured by value because the job runs on another thread after this
  // coroutine suspends.
  auto writeJob = [path = build_dir_ / "manifest.json", importManifest] { return write_str_to_file(path, importManifest); };
  auto written = co_await blocking<std::string>(writeJob);
  if (!written) co_return tl::unexpected(written.error());

  // Runs only after manifest.json exists, so the archive includes it.
  auto archiveJob = [build = build_dir_, archive = image_file()] { return write_image_archive(build, archive); };
  auto archived = co_await blocking<void>(archiveJob);
  co_return archived;
}

Outcome<Response> OCIDownloader::get(const updater::url::Url& url, const std::string& accept) {
  // Every request through get carries the bearer token; arriving here without one means the call
  // order was broken.
  if (!token_) co_return tl::unexpected(Error::authentication("No access token. This is an implementation error"));
  Request request{"GET", url.href(), {}, {}};
  request.header("Authorization", "Bearer " + *token_, true);
  request.header("Accept", accept);
  auto response = co_await updater::http_client::send_async(services_.client, std::move(request),
                                                            *services_.blocking_pool);
  if (!response) co_return tl::unexpected(Error::request(response.error().message()));
  // Only 4xx and 5xx count as failures; any other status, 3xx included, is returned like a
  // success.
  if (response->status >= 400 && response->status <= 599) {
    co_return tl::unexpected(Error::request(updater::http_client::statusError(response->status, url.href()).message()));
  }
  UPD_DEBUG(kTarget, "{}", describe(*response, url));
  co_return std::move(*response);
}

Outcome<void> OCIDownloader::get_access_token() {
  // The manifest URL is probed without credentials so that the registry answers with its
  // authentication challenge.
  auto url = replace_placeholders(kManifestTemplate, item_.registry, item_.repository, item_.repo_digest);
  if (!url) co_return tl::unexpected(url.error());
  UPD_DEBUG(kTarget, "Getting access token from {}", updater::url::shown(*url));
  Request probe{"HEAD", url->href(), {}, {}};
  auto answer = co_await updater::http_client::send_async(services_.client, std::move(probe), *services_.blocking_pool);
  if (!answer) co_return tl::unexpected(Error::request(answer.error().message()));
  // Exactly 401 is expected; any other status, 200 included, means there is no challenge to
  // answer.
  if (answer->status != 401) {
    co_return tl::unexpected(Error::authentication("Could not get Access Token for " + updater::url::shown(*url) +
                                                   ". Probably invalid credentials for pull"));
  }
  const auto header = answer->header("WWW-Authenticate");
  if (!header) co_return tl::unexpected(Error::unexpected("no WWW_AUTHENTICATE Header in 401 response"));
  // Non-printable bytes are refused before the header is parsed or logged.
  if (!visibleAscii(*header)) {
    co_return tl::unexpected(Error::unexpected("invalid characters in header. Unable to retrive AT"));
  }
  std::string challenge = trim(*header);
  // Lower-casing makes the "bearer" scheme check case-insensitive.
  for (char& c : challenge) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (!challenge.starts_with("bearer")) {
    co_return tl::unexpected(Error::unexpected("No Bearer found in authenticate header"));
  }
  // Drops the six letters of "bearer"; the trim removes the space after them.
  challenge = trim(std::string_view(challenge).substr(6));
  std::optional<std::string> realm;
  std::optional<std::string> service;
  std::optional<std::string> scope;
  std::size_t start = 0;
  for (;;) {
    const auto comma = challenge.find(',', start);
    // When no comma is left, comma is npos and substr clamps to the end, so the last part is read
    // too.
    const std::string part = trim(std::string_view(challenge).substr(start, comma - start));
    for (auto [key, value] : {std::pair{"realm", &realm}, {"service", &service}, {"scope", &scope}}) {
      // The prefix check means parse_authenticate has a value here, and a repeated key overwrites
      // the earlier one. Example: realm="R",service="S",scope="P" gives R, S and P.
      if (part.starts_with(std::string(key) + "=")) *value = *parse_authenticate(key, part);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // All three parameters are required for the token request.
  if (!realm) co_return tl::unexpected(Error::unexpected("no realm could be determined"));
  if (!service) co_return tl::unexpected(Error::unexpected("no service could be determined"));
  if (!scope) co_return tl::unexpected(Error::unexpected("no scope could be determined"));
  UPD_DEBUG(kTarget, "({}, {}, {})", updater::debug::debugString(updater::url::shown(*realm)),
            updater::debug::debugString(*service), updater::debug::debugString(*scope));

  auto realmUrl = updater::url::Url::parse(*realm);
  if (!realmUrl) co_return tl::unexpected(Error::request(realmUrl.error().message()));
  // The token request carries the registry password.
  if (realmUrl->scheme() != "https") {
    co_return tl::unexpected(
        Error::authentication("The token realm " + updater::debug::debugString(updater::url::shown(*realm)) +
                              " is not https"));
  }
  Request tokenRequest{"POST", realmUrl->href(), {}, {}};
  tokenRequest.header("Content-Type", "application/x-www-form-urlencoded");
  // The body holds the password: the client never logs request bodies.
  tokenRequest.body = "service=" + formEncode(*service) + "&scope=" + formEncode(*scope) +
                      "&grant_type=password&client_id=me&username=" + formEncode(item_.credentials.user) +
                      "&password=" + formEncode(item_.credentials.password);
  auto tokenAnswer =
      co_await updater::http_client::send_async(services_.client, std::move(tokenRequest), *services_.blocking_pool);
  if (!tokenAnswer) co_return tl::unexpected(Error::request(tokenAnswer.error().message()));
  // Any non-2xx answer from the realm is an authentication failure, reported with the status text.
  if (tokenAnswer->status < 200 || tokenAnswer->status > 299) {
    co_return tl::unexpected(Error::authentication("Failed to retrieve access token from " +
                                                   updater::debug::debugString(updater::url::shown(*realm)) + ": " +
                                                   updater::http_client::statusText(tokenAnswer->status)));
  }
  auto token = read_token_response(tokenAnswer->body);
  if (!token) co_return tl::unexpected(Error::unexpected(token.error().to_string()));
  // Kept for get and for the file downloader in get_blob.
  token_ = std::move(token->access_token);
  co_return tl::expected<void, Error>{};
}

Outcome<model::OciManifest> OCIDownloader::get_manifest() {
  auto url = replace_placeholders(kManifestTemplate, item_.registry, item_.repository, item_.repo_digest);
  if (!url) co_return tl::unexpected(url.error());
  UPD_INFO(kTarget, "Getting Distribution Manifest from {}", updater::url::shown(*url));
  const std::string accept = kManifestMediaType;
  auto response = co_await get(*url, accept);
  if (!response) co_return tl::unexpected(response.error());
  // The pinned digest is the one link from the signed list to the layers:
  // everything below is checked against digests this document names.
  if ("sha256:" + sha256_hex(response->body) != item_.repo_digest) {
    co_return tl::unexpected(Error::hash("manifest digest mismatch"));
  }
  // Parsed only after the digest matched, so only the pinned document is read.
  auto manifest = model::read_manifest(response->body);
  if (!manifest) co_return tl::unexpected(Error::request("error decoding response body: " + manifest.error().to_string()));
  // Digests are checked for form here because they later become URL parts and file names.
  if (auto checked = checkDigest("config digest", manifest->config.digest); !checked) {
    co_return tl::unexpected(checked.error());
  }
  for (const auto& layer : manifest->layers) {
    if (auto checked = checkDigest("layer digest", layer.digest); !checked) co_return tl::unexpected(checked.error());
  }
  co_return std::move(*manifest);
}

Outcome<model::OciImage> OCIDownloader::load_config(const model::OciManifest& manifest) {
  auto url = replace_placeholders(kBlobTemplate, item_.registry, item_.repository, manifest.config.digest);
  if (!url) co_return tl::unexpected(url.error());
  UPD_TRACE(kTarget, "Getting OCI Image config from {}", updater::url::shown(*url));
  const std::string accept = kConfigMediaType;
  auto response = co_await get(*url, accept);
  if (!response) co_return tl::unexpected(response.error());
  const std::string configHex(strip_sha256(manifest.config.digest));
  // The body is copied into the job for the write on the blocking pool.
  auto writeJob = [path = build_dir_ / configHex, body = response->body] { return write_str_to_file(path, body); };
  auto written = co_await blocking<std::string>(writeJob);
  if (!written) co_return tl::unexpected(written.error());
  // write_str_to_file returns the SHA-256 of the text, so this checks the config against its
  // manifest digest; the file's name and content digest agree only when this passes.
  if (*written != configHex) co_return tl::unexpected(Error::hash("manifest hash mismatch"));
  UPD_DEBUG(kTarget, "Determine delta layers not already existing in local images");
  auto image = model::read_image(response->body);
  if (!image) co_return tl::unexpected(Error::unexpected(image.error().to_string()));
  // Diff ids feed the chain ids that name layer directories, so each must have the strict digest
  // form.
  for (const auto& diffId : image->rootfs.diff_ids) {
    if (auto checked = checkDigest("diff id", diffId); !checked) co_return tl::unexpected(checked.error());
  }
  co_return std::move(*image);
}

Outcome<std::vector<layers::LayerExistInfo>> OCIDownloader::determine_delta(const model::OciImage& image) {
  auto images = co_await services_.runtime->list_images();
  if (!images) co_return tl::unexpected(Error::docker(images.error().text));
  std::vector<layers::LayerInfo> local;
  // Chain ids of every local image's layers are collected; a layer counts as held only when it and
  // all layers below it match.
  for (const auto& listed : *images) {
    const std::string id = listed.id;
    auto inspected = co_await services_.runtime->inspect_image(id);
    if (!inspected) co_return tl::unexpected(Error::docker(inspected.error().text));
    // The layer list comes from the runtime's inspect result, not from the registry.
    for (auto& info : layers::layer_infos(inspected->root_fs.layers)) local.push_back(std::move(info));
  }
  std::vector<layers::LayerExistInfo> result;
  for (auto& info : layers::layer_infos(image.rootfs.diff_ids)) {
    bool held = false;
    // Linear search over all local chain ids; held turns true on the first match and stays true.
    for (const auto& other : local) held = held || other.chain_id == info.chain_id;
    if (held) {
      UPD_DEBUG(kLayersTarget, "Layer id {}, chain id {} will be skipped", info.diff_id, info.chain_id);
    } else {
      UPD_DEBUG(kLayersTarget, "Layer id {}, chaine id {} will be downloaded", info.diff_id, info.chain_id);
    }
    // missing is the inverse of held: true means the layer must be fetched.
    result.push_back({std::move(info), !held});
  }
  co_return result;
}

Outcome<std::vector<std::string>> OCIDownloader::download_layers(const std::vector<layers::LayerExistInfo>& infos,
                                                                 const model::OciManifest& manifest) {
  std::vector<std::string> paths;
  std::vector<layers::DownloadedLayer> downloaded;
  // infos and manifest.layers are paired by index; entries beyond the shorter list are not
  // handled.
  const std::size_t count = std::min(infos.size(), manifest.layers.size());
  for (std::size_t i = 0; i < count; ++i) {
    const auto& info = infos[i];
    const auto& descriptor = manifest.layers[i];
    // The first chain id is the diff id with its prefix and later ones are bare hex; strip_sha256
    // gives both the same shape, so every layer directory is named by bare hex.
    const std::string chainHex(strip_sha256(info.info.chain_id));
    const auto layerDir = build_dir_ / chainHex;
    const auto layerFile = layerDir / "layer.tar";
    // Relative to the build directory, as the import manifest needs.
    const std::string relative = chainHex + "/layer.tar";
    UPD_DEBUG(kTarget, "Creating layer dir {}", layerDir.string());
    if (auto created = createDirectories(layerDir); !created) co_return tl::unexpected(created.error());

    // Layers the engine already holds get a placeholder and are not recorded in downloaded, so
    // later links never point at a placeholder.
    if (!info.missing) {
      UPD_DEBUG(kTarget, "Writing dummy layer file for diff_id {}, chain_id {}", info.info.diff_id, info.info.chain_id);
      auto placeholderJob = [layerFile] { return writePlaceholder(layerFile); };
      auto written = co_await blocking<void>(placeholderJob);
      if (!written) co_return tl::unexpected(written.error());
      paths.push_back(relative);
      continue;
    }

    // A file left by an earlier run that already matches the layer digest is kept; a missing or
    // mismatching file only makes present false.
    auto checkJob = [layerFile, digest = descriptor.digest] { return check_hash_of_file(layerFile, digest); };
    auto present = co_await blocking<void>(checkJob);
    const layers::DownloadedLayer* earlier = nullptr;
    // Looks for a layer of this load with the same diff id, which has the same content under
    // another chain id.
    for (const auto& layer : downloaded) {
      if (layer.diff_id == info.info.diff_id) {
        earlier = &layer;
        break;
      }
    }
    // Order matters: a matching file wins over linking, and linking wins over downloading.
    if (present) {
      UPD_DEBUG(kTarget, "file {} for layer diff_id {} exists with correct hash", layerFile.string(), info.info.diff_id);
    } else if (earlier != nullptr) {
      UPD_DEBUG(kTarget, "file {} for layer diff_id {} exists and will be linked", earlier->path, info.info.diff_id);
      // Relative to the layer directory: layer C3 repeating C1's diff id gets C3/layer.tar
      // pointing to ../C1/layer.tar.
      const std::string target = "../" + earlier->path;
      UPD_DEBUG(kTarget, "Linking {} -> {}", layerFile.string(), target);
      auto linkJob = [layerFile, target] { return createLink(layerFile, target); };
      auto linked = co_await blocking<void>(linkJob);
      if (!linked) co_return tl::unexpected(linked.error());
    } else {
      auto fetched = co_await get_blob(info, descriptor, layerFile);
      if (!fetched) co_return tl::unexpected(fetched.error());
    }
    // earlier points into downloaded, so it must not be used after this push_back, which may
    // reallocate.
    downloaded.push_back({info.info.diff_id, relative});
    paths.push_back(relative);
  }
  co_return paths;
}

Outcome<void> OCIDownloader::get_blob(const layers::LayerExistInfo& info, const model::OciDescriptor& descriptor,
                                      const std::filesystem::path& layer_file) {
  auto url = replace_placeholders(kBlobTemplate, item_.registry, item_.repository, descriptor.digest);
  if (!url) co_return tl::unexpected(url.error());
  UPD_DEBUG(kTarget, "downloading file {} for layer diff_id {} from {}", layer_file.string(), info.info.diff_id,
            updater::url::shown(*url));
  // token_ carries the bearer token set by get_access_token.
  file_downloader::FileDownloader fileDownloader{url->href(), layer_file, services_.client, token_, 3, 10,
                                                 services_.retry_wait};
  auto loaded = co_await fileDownloader.load(*services_.blocking_pool);
  // Loader errors lose their display prefix and keep only the write-or-unexpected distinction.
  if (!loaded) co_return tl::unexpected(fromLoadError(loaded.error()));
  // The download is checked against the manifest's layer digest, the digest of the blob as
  // fetched.
  auto checkJob = [layer_file, digest = descriptor.digest] { return check_hash_of_file(layer_file, digest); };
  auto checked = co_await blocking<void>(checkJob);
  co_return checked;
}

}  // namespace downloader::oci::download
