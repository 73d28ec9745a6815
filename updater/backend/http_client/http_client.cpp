#include "updater/backend/http_client/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "updater/common/url/shown_url.h"

namespace updater::http_client {
namespace {

// libcurl takes whole seconds as long and refuses what overflows its
// millisecond arithmetic.
constexpr std::uint64_t kMaxSeconds = INT_MAX / 1000;

void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long clampedSeconds(std::uint64_t seconds) { return static_cast<long>(std::min(seconds, kMaxSeconds)); }

// Names the URL as every log line does: the error's text reaches the log.
tl::unexpected<Error> sendFailure(const std::string& url, const std::string& reason) {
  return fail("error sending request for url (" + url::shown(url) + "): " + reason);
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int certCallback(SSL* ssl, void* resolver) {
  static_cast<const cryptoapi::HsmResolvesClientCert*>(resolver)->resolve(ssl);
  return 1;
}

CURLcode setUpTls(CURL*, void* sslContext, void* userData) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  const auto* tls = static_cast<const TlsConfig*>(userData);
  if (tls->verifier == nullptr || !tls->verifier->install(ctx)) return CURLE_SSL_CERTPROBLEM;
  if (!tls->resumption) {
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  }
  if (tls->client_cert_resolver != nullptr) {
    if (SSL_CTX_set1_client_sigalgs_list(ctx, "ECDSA+SHA256") != 1) return CURLE_SSL_CERTPROBLEM;
    SSL_CTX_set_cert_cb(ctx, certCallback,
                        const_cast<cryptoapi::HsmResolvesClientCert*>(tls->client_cert_resolver.get()));
  }
  return CURLE_OK;
}

size_t collectBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Header lines as received; a status line (also the proxy's answer to
// CONNECT, or a redirect) starts a new set.
size_t collectHeader(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// A streamed body: the head goes to the sink before the first chunk.
struct Stream {
  BodySink* sink;
  Response* response;
  CURL* curl;
  bool headSent = false;
  bool sendHead() {
    if (headSent) return true;
    headSent = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response->status);
    return sink->head(*response);
  }
};

size_t streamBody(char* data, size_t size, size_t count, void* target) {
  auto* stream = static_cast<Stream*>(target);
  if (!stream->sendHead()) return CURL_WRITEFUNC_ERROR;
  return stream->sink->chunk(std::string_view(data, size * count)) ? size * count : CURL_WRITEFUNC_ERROR;
}

int checkCancelled(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::atomic<bool>*>(flag);
  return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

std::string proxyFromEnvironment(const EnvironmentProxies& proxies, std::string_view url) {
  const std::string& specific = url.starts_with("https:") ? proxies.https : proxies.http;
  return specific.empty() ? proxies.all : specific;
}

// One easy handle and the lists it points to, freed together.
class Transfer {
 public:
  Transfer() : curl_(curl_easy_init()) {}
  ~Transfer() {
    curl_slist_free_all(headers_);
    curl_slist_free_all(connectTo_);
    if (curl_ != nullptr) curl_easy_cleanup(curl_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* curl() const { return curl_; }
  void addHeader(const std::string& line) { headers_ = curl_slist_append(headers_, line.c_str()); }
  void addConnectTo(const std::string& entry) { connectTo_ = curl_slist_append(connectTo_, entry.c_str()); }
  curl_slist* headers() const { return headers_; }
  curl_slist* connectTo() const { return connectTo_; }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  curl_slist* connectTo_ = nullptr;
};

}  // namespace

EnvironmentProxies EnvironmentProxies::read() {
  const auto either = [](const char* lower, const char* upper) {
    if (const char* value = std::getenv(lower); value != nullptr && *value != '\0') return std::string(value);
    if (const char* value = std::getenv(upper); value != nullptr && *value != '\0') return std::string(value);
    return std::string();
  };
  return {either("http_proxy", "HTTP_PROXY"), either("https_proxy", "HTTPS_PROXY"), either("all_proxy", "ALL_PROXY"),
          either("no_proxy", "NO_PROXY")};
}

HttpClient::HttpClient(std::shared_ptr<const ClientConfig> config) : config_(std::move(config)) {
  initialiseCurlOnce();
}

Result<Response> HttpClient::send(const Request& request, const std::atomic<bool>* cancelled) const {
  return perform(request, nullptr, cancelled);
}

Result<Response> HttpClient::send(const Request& request, BodySink& sink, const std::atomic<bool>* cancelled) const {
  return perform(request, &sink, cancelled);
}

Result<Response> HttpClient::perform(const Request& request, BodySink* sink, const std::atomic<bool>* cancelled) const {
  const ClientConfig& config = *config_;
  Transfer transfer;
  CURL* curl = transfer.curl();
  if (curl == nullptr) return sendFailure(request.url, "out of memory");

  // Default headers first, each replaced by a request header of its name.
  for (const auto& header : config.default_headers) {
    const bool replaced = std::any_of(request.headers.begin(), request.headers.end(),
                                      [&](const Header& own) { return sameName(own.name, header.name); });
    if (!replaced) transfer.addHeader(header.name + ": " + header.value);
  }
  for (const auto& header : request.headers) {
    transfer.addHeader(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  transfer.addHeader("Expect:");

  Response response;
  char errors[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Both zones speak only to HTTPS servers: a URL of any other scheme fails
  // here, before a connection is made. A proxy may still be plain HTTP, as
  // TLS passes it through CONNECT.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_SSL_ENABLE_ALPN, 0L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);

  // Trust comes only from the zone's anchors, set in the TLS context.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, config.tls.resumption ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, setUpTls);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &config.tls);

  curl_easy_setopt(curl, CURLOPT_TIMEOUT, clampedSeconds(config.overall_timeout_secs));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, clampedSeconds(config.connect_timeout_secs));

  if (config.proxy) {
    curl_easy_setopt(curl, CURLOPT_PROXY, config.proxy->url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, config.proxy->user.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, config.proxy->password.c_str());
    // libcurl reads no_proxy whenever NOPROXY is unset; the table's proxy
    // carries everything.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  } else {
    // Set explicitly ("" for none), so libcurl's own reading of the
    // environment (which skips upper-case HTTP_PROXY) is not used.
    const std::string proxy = proxyFromEnvironment(config.environment_proxies, request.url);
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, config.environment_proxies.no_proxy.c_str());
  }

  if (config.max_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, config.max_redirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  for (const auto& entry : config.connect_to) transfer.addConnectTo(entry);
  if (transfer.connectTo() != nullptr) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, transfer.connectTo());

  Stream stream{sink, &response, curl};
  if (sink != nullptr) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, streamBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &stream);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancelled));

  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK) {
    std::string reason = curl_easy_strerror(code);
    if (errors[0] != '\0') reason += std::string(": ") + errors;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (sink != nullptr && status != 0 && !(cancelled != nullptr && cancelled->load())) {
      // The head arrived: the answer stands, its body broke off.
      response.status = status;
      if (!stream.headSent && !stream.sendHead()) return sendFailure(request.url, reason);
      response.read_error = "error reading a body from connection: " + reason;
      return response;
    }
    return sendFailure(request.url, reason);
  }
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  if (sink != nullptr && !stream.sendHead()) return sendFailure(request.url, "aborted");
  return response;
}

}  // namespace updater::http_client
