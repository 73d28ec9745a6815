/*
 * Sends one HTTP/1.1 request per call over a unix-domain socket with libcurl's easy interface.
 * send makes a fresh handle and wires three callbacks: readBody feeds the body from memory or a
 * file descriptor, collectBody gathers and forwards the answer, and checkCancelled polls the
 * caller's flag. The Upload and Download records live on send's stack and are reached only through
 * those callback pointers during curl_easy_perform.
 */
#include "updater/backend/unix_http/unix_socket_client.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "updater/common/url/shown_url.h"

namespace updater::unix_http {
namespace {

// curl_global_init is not thread-safe and must run before any handle is made; call_once runs it
// once even when the first sends race.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr std::size_t kUploadChunk = 65536;

struct Download {
  std::string* body;
  const std::function<void(std::string_view)>* on_chunk;
};

// Any return other than size*count makes libcurl abort with a write error, so the whole chunk is
// always taken, after on_chunk has seen it.
size_t collectBody(char* data, size_t size, size_t count, void* target) {
  auto* download = static_cast<Download*>(target);
  const std::string_view chunk(data, size * count);
  if (*download->on_chunk) (*download->on_chunk)(chunk);
  download->body->append(chunk);
  return chunk.size();
}

struct Upload {
  const std::string* body = nullptr;
  int fd = -1;
  std::size_t offset = 0;
};

// Returning 0 ends the upload: end of file for a descriptor, or an exhausted body for memory. A
// read error other than EINTR aborts the transfer.
size_t readBody(char* buffer, size_t size, size_t count, void* source) {
  auto* upload = static_cast<Upload*>(source);
  const std::size_t room = std::min(size * count, kUploadChunk);
  if (upload->body == nullptr) {
    for (;;) {
      const ssize_t n = ::read(upload->fd, buffer, room);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return CURL_READFUNC_ABORT;
    }
  }
  // With a 65,536-byte buffer, a 100,000-byte body goes as 65,536 bytes, then 34,464, then 0.
  const std::size_t n = std::min(room, upload->body->size() - upload->offset);
  std::memcpy(buffer, upload->body->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

// A nonzero return makes libcurl abort the transfer; a null flag never cancels.
int checkCancelled(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::atomic<bool>*>(flag);
  return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

}  // namespace

UnixSocketClient::UnixSocketClient(std::string socket_path) : socket_path_(std::move(socket_path)) {}

std::string UnixSocketClient::url(const std::string& target) const { return "http://localhost" + target; }

Result<UnixResponse> UnixSocketClient::send(const UnixRequest& request, const std::atomic<bool>* cancelled) const {
  initialiseCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("error sending request: out of memory");
  curl_slist* headers = nullptr;
  // A header with nothing after the colon removes a header that libcurl would otherwise add
  // itself.
  headers = curl_slist_append(headers, "Accept:");
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());

  const std::string url = this->url(request.target);
  UnixResponse response;
  Upload upload{request.body ? &*request.body : nullptr, request.upload_fd};
  Download download{&response.body, &request.on_chunk};
  char errors[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socket_path_.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const bool uploads = request.body || request.upload_fd >= 0;
  if (uploads) {
    // An upload sends no Content-Type (a POSTFIELDS body would get libcurl's
    // form Content-Type); a stream without a known size goes chunked.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    if (request.body) {
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kUploadChunk));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  }
  // UPLOAD alone makes a PUT, so only a PUT with a body keeps it; any other method, including a
  // GET with a body, is forced with CUSTOMREQUEST.
  if (request.method == "GET" && !uploads) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "PUT" || !uploads) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &download);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errors);
  // The transfer-info callback only runs with progress enabled.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancelled);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code == CURLE_OK) return response;
  const std::string detail = errors[0] != '\0' ? errors : curl_easy_strerror(code);
  // Status 0 means nothing of the answer's head arrived, so the exchange fails; otherwise the
  // status and partial body are returned with read_error set.
  if (response.status == 0) return fail("error sending request for url (" + url::shown(url) + "): " + detail);
  response.read_error = "error reading a body from connection: " + detail;
  return response;
}

}  // namespace updater::unix_http
