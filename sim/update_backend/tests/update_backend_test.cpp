/*
 * Runs one update backend for the whole suite over TLS, with certificates from a shared set: a
 * server certificate under "root", a "vehicle-1" client under client_ca, and a "stranger" client
 * under an unrelated CA. get fetches a path with curl, an optional client certificate and one
 * optional header, and returns the transport code, HTTP status and body. Tests script answers with
 * setScript and read requests(), which keeps growing across tests, so counts are taken relative to
 * a size read first.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "sim/update_backend/update_backend.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"

namespace {

using edge_testing::makeTestCert;

// code is curl's transport result; status is the HTTP code, left 0 when no response arrived.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

// Returning the full byte count tells curl all data was taken; a smaller value would abort the
// transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

class SimUpdateBackend : public ::testing::Test {
 protected:
  // Certificates and backend are made once per suite, held in static pointers because this hook is
  // static; teardown deletes the backend before the folder.
  static void SetUpTestSuite() {
    dir_ = new edge_testing::TempDir("simpki");
    const std::string d = dir_->path().string();
    makeTestCert(d, "root", {.ca = true});
    makeTestCert(d, "server", {.issuer = "root", .extendedKeyUsage = "serverAuth", .subjectAltNames = "IP:127.0.0.1"});
    makeTestCert(d, "client_ca", {.ca = true});
    makeTestCert(d, "client", {.commonName = "vehicle-1", .issuer = "client_ca", .extendedKeyUsage = "clientAuth"});
    makeTestCert(d, "stranger_ca", {.ca = true});
    makeTestCert(d, "stranger", {.issuer = "stranger_ca", .extendedKeyUsage = "clientAuth"});
    // The backend trusts only client_ca, so the stranger certificate, issued by a different CA, is
    // refused in the handshake.
    backend_ = new sim::UpdateBackend({.certChain = d + "/server.cert.pem", .key = d + "/server.key.pem",
                                       .clientCa = d + "/client_ca.cert.pem"});
  }
  static void TearDownTestSuite() {
    delete backend_;
    delete dir_;
  }

  static Answer get(const std::string& target, const std::string& client, const std::string& header = "") {
    Answer answer;
    CURL* curl = curl_easy_init();
    const std::string d = dir_->path().string();
    const std::string url = backend_->url() + target;
    const std::string ca = d + "/root.cert.pem";
    const std::string cert = d + "/" + client + ".cert.pem";
    const std::string key = d + "/" + client + ".key.pem";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // An empty client name sends no certificate, which the default "required" client auth refuses.
    if (!client.empty()) {
      curl_easy_setopt(curl, CURLOPT_SSLCERT, cert.c_str());
      curl_easy_setopt(curl, CURLOPT_SSLKEY, key.c_str());
    }
    // Appending to nullptr starts a new list; a null list leaves curl without custom headers.
    curl_slist* headers = header.empty() ? nullptr : curl_slist_append(nullptr, header.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    // The 20-second timeout keeps a stalled handshake from hanging the test.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    answer.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
  }

  static edge_testing::TempDir* dir_;
  static sim::UpdateBackend* backend_;
};

edge_testing::TempDir* SimUpdateBackend::dir_ = nullptr;
sim::UpdateBackend* SimUpdateBackend::backend_ = nullptr;

TEST_F(SimUpdateBackend, ServesTheScriptedManifestOnlyToCertifiedClientsAndRecordsTheRequest) {
  backend_->setScript({{"manifest", {{"status", 200}, {"content_type", "application/json"}, {"body", "{}"},
                                     {"update_id", "u-1"}, {"etag", "\"e1\""}}}});
  // Earlier tests may have left recorded requests, so later checks count from this size.
  const auto before = backend_->requests().size();

  // Both refused handshakes fail at the transport level and add nothing to requests(), as the size
  // check below expects.
  EXPECT_NE(get("/vehicle/manifest?baseline=ab", "").code, CURLE_OK);
  EXPECT_NE(get("/vehicle/manifest?baseline=ab", "stranger").code, CURLE_OK);

  const Answer answer = get("/vehicle/manifest?baseline=ab", "client");
  ASSERT_EQ(answer.code, CURLE_OK);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{}");
  // A matching If-None-Match against the scripted etag yields 304.
  EXPECT_EQ(get("/vehicle/manifest?baseline=ab", "client", "If-None-Match: \"e1\"").status, 304);

  const auto requests = backend_->requests();
  // Only the two certified requests are recorded.
  ASSERT_EQ(requests.size(), before + 2);
  const auto& first = requests[before];
  EXPECT_EQ(first["method"], "GET");
  EXPECT_EQ(first["path"], "/vehicle/manifest");
  EXPECT_EQ(first["query"], "baseline=ab");
  EXPECT_EQ(first["version"], "HTTP/1.1");
  EXPECT_EQ(first["client_subject"], "CN=vehicle-1,O=Edge Test");
  EXPECT_EQ(sim::headerOf(requests[before + 1], "If-None-Match"), "\"e1\"");
}

TEST_F(SimUpdateBackend, AnswersReportsAsScriptedAndUnknownResourcesWithA404) {
  backend_->setScript({{"reports", {{"status", 202}, {"request_id", "r-7"}, {"body", "taken"}}}});
  // An unknown path gets 404 even with a valid certificate.
  EXPECT_EQ(get("/vehicle/unknown", "client").status, 404);

  Answer answer;
  CURL* curl = curl_easy_init();
  const std::string d = dir_->path().string();
  const std::string url = backend_->url() + "/vehicle/report/update/u-1/completed?vin=V";
  const std::string ca = d + "/root.cert.pem", cert = d + "/client.cert.pem", key = d + "/client.key.pem";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_SSLCERT, cert.c_str());
  curl_easy_setopt(curl, CURLOPT_SSLKEY, key.c_str());
  // An empty POSTFIELDS makes curl send a POST with an empty body.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(answer.status, 202);
  EXPECT_EQ(answer.body, "taken");
  // The recorded path excludes the query string.
  EXPECT_EQ(backend_->requests().back()["path"], "/vehicle/report/update/u-1/completed");
}

}  // namespace
