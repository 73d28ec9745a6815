/*
 * Tests decode_vora against one set of certificates made once per suite. Pki writes every
 * certificate into a temporary directory when it is built, and token turns a chain of names and a
 * signer into a signed list. The fixture owns that single Pki from SetUpTestSuite to
 * TearDownTestSuite. Cases compare "accepted" or the refusal's display text, so the expected
 * strings pin decode_vora's exact messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"
#include "updater/backend/testing/signed_list.h"
#include "updater/backend/vora/vora.h"
#include "updater/common/log/capture_log.h"

namespace {

using edge_testing::makeTestCert;

// Every chain of the cases, made once: the HSM root, intermediates good and
// bad, end entities good and bad, and a foreign root.
class Pki {
 public:
  Pki() {
    const std::string d = dir.path().string();
    // An end entity with digitalSignature and codeSigning, the usages checkEndEntity requires,
    // under the given issuer.
    const auto ee = [&](const std::string& name, const std::string& issuer) {
      makeTestCert(d, name, {.issuer = issuer, .keyUsage = "digitalSignature", .extendedKeyUsage = "codeSigning"});
    };
    // The root whose DER rootDer returns as the trust anchor; foreign_root has the same shape
    // under another name.
    makeTestCert(d, "root", {.commonName = "HSM Root", .ca = true});
    makeTestCert(d, "inter", {.issuer = "root", .ca = true});
    ee("ee", "inter");
    ee("ee_root", "root");
    // From here on, each faulty certificate breaks one rule, so its case meets one specific
    // refusal.
    makeTestCert(d, "ee_server", {.issuer = "root", .keyUsage = "digitalSignature", .extendedKeyUsage = "serverAuth"});
    makeTestCert(d, "ee_ca", {.issuer = "root", .ca = true, .keyUsage = "digitalSignature,keyCertSign",
                              .extendedKeyUsage = "codeSigning"});
    makeTestCert(d, "ee_no_ds", {.issuer = "root", .keyUsage = "cRLSign", .extendedKeyUsage = "codeSigning"});
    makeTestCert(d, "ee_expired", {.issuer = "root", .keyUsage = "digitalSignature", .extendedKeyUsage = "codeSigning",
                                   .notBeforeDays = -10, .notAfterDays = -1});
    makeTestCert(d, "inter_expired", {.issuer = "root", .ca = true, .notBeforeDays = -10, .notAfterDays = -1});
    ee("ee_of_expired", "inter_expired");
    makeTestCert(d, "inter_not_ca", {.issuer = "root", .keyUsage = "keyCertSign"});
    ee("ee_of_not_ca", "inter_not_ca");
    makeTestCert(d, "inter_no_certsign", {.issuer = "root", .ca = true, .keyUsage = "cRLSign"});
    ee("ee_of_no_certsign", "inter_no_certsign");
    // inter_rsa has an RSA key and signs inter_by_rsa; chain signatures are checked only as P-256,
    // so that link fails.
    makeTestCert(d, "inter_rsa", {.issuer = "root", .key = "rsa", .ca = true});
    makeTestCert(d, "inter_by_rsa", {.issuer = "inter_rsa", .ca = true});
    ee("ee_of_by_rsa", "inter_by_rsa");
    makeTestCert(d, "foreign_root", {.commonName = "Foreign Root", .ca = true});
    ee("ee_foreign", "foreign_root");
  }

  std::vector<unsigned char> rootDer() const { return edge_testing::readBytes(dir.file("root.cert.der")); }
  // The RFC 2253 text that Certificate::subject gives for certificates named here.
  std::string subject(const std::string& name) const { return "CN=" + name + ",O=Edge Test"; }

  // A compact JWS over the claims, signed with the named certificate's key.
  std::string token(const std::vector<std::string>& x5c, const std::string& signer, const std::string& alg = "ES256",
                    const std::string& claims = R"({"modules":[]})", const std::string& form = "raw") const {
    return updater::backend_testing::makeSignedList(dir.path().string(), {x5c, signer, alg, claims, form});
  }

  edge_testing::TempDir dir{"vorapki"};

};

// Set only between SetUpTestSuite and TearDownTestSuite.
Pki* pki = nullptr;

class Vora : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki = new Pki(); }
  static void TearDownTestSuite() {
    delete pki;
    pki = nullptr;
  }
  // "accepted" or the refusal's display text (with the cause after " / ").
  static std::string outcome(const std::string& token, bool insecure = false) {
    auto claims = vora::decode_vora(token, pki->rootDer(), insecure);
    if (claims) return "accepted";
    return claims.error().display();
  }
};

TEST_F(Vora, ChainsAreAcceptedOnlyUpToTheHsmRootWithEveryCheck) {
  struct Case {
    std::vector<std::string> x5c;
    std::string expected;
  };
  const auto& p = *pki;
  // x5c lists the end entity first, and decode_vora appends the root from rootDer, so the third
  // case checks the root against itself and still passes. The empty case is still signed by
  // ee_root, but the missing chain is reported before any signature check.
  const std::vector<Case> cases = {
      {{"ee_root"}, "accepted"},
      {{"ee", "inter"}, "accepted"},
      {{"ee", "inter", "root"}, "accepted"},
      {{"ee_server"}, "End Entity must have codeSigning extendedKeyUsage"},
      {{"ee_ca"}, "End Entity must not have CA constraint"},
      {{"ee_no_ds"}, "End Entity must have digitalSignature keyUsage"},
      {{"ee_expired"}, "End Entity '" + p.subject("ee_expired") + "' is expired."},
      {{"ee_of_expired", "inter_expired"}, "CA '" + p.subject("inter_expired") + "' is expired."},
      {{"ee_of_not_ca", "inter_not_ca"}, "CA '" + p.subject("inter_not_ca") + "' is missing CA constraint."},
      {{"ee_of_no_certsign", "inter_no_certsign"}, "CA '" + p.subject("inter_no_certsign") + "' is missing keyUsage CertSign."},
      {{"ee_of_by_rsa", "inter_by_rsa", "inter_rsa"},
       "Signature verification failed for signed '" + p.subject("inter_by_rsa") + "' and issuer '" +
           p.subject("inter_rsa") + "'"},
      {{"ee_foreign"}, "Signer subject 'CN=HSM Root,O=Edge Test' not matching signed issuer 'CN=Foreign Root,O=Edge Test'"},
      {{}, "Missing x5c certificates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x5c.empty() ? "no x5c" : c.x5c.front());
    // The token is signed by the chain's first certificate, so only the chain decides the outcome.
    EXPECT_EQ(outcome(p.token(c.x5c, c.x5c.empty() ? "ee_root" : c.x5c.front())), c.expected);
  }
}

TEST_F(Vora, OnlyAnEs256SignatureOfTheEndEntityOverTheUnchangedTokenIsAccepted) {
  const auto& p = *pki;
  struct Case {
    std::string what;
    std::string token;
  };
  // Signs one payload, then puts another base64url payload in its place while keeping the header
  // and signature, so the signature no longer covers the signing input.
  std::string tampered = p.token({"ee_root"}, "ee_root", "ES256", R"({"modules":[1]})");
  const auto payloadStart = tampered.find('.') + 1;
  tampered.replace(payloadStart, tampered.find('.', payloadStart) - payloadStart, updater::backend_testing::base64url(R"({"modules":[2]})"));
  // A JWS refusal displays only "JWS error", so these cases tell refused from accepted, not which
  // check fired. Lowercase "es256" fails because the name must match exactly, the DER case because
  // a signature must be the raw 64 bytes, and "two parts" because split needs two dots.
  const std::vector<Case> refused = {
      {"alg none", p.token({"ee_root"}, "ee_root", "none", R"({"modules":[]})", "none")},
      {"HS256 keyed with the certificate", p.token({"ee_root"}, "ee_root", "HS256", R"({"modules":[]})", "hmac-cert")},
      {"HS256 keyed with the key file", p.token({"ee_root"}, "ee_root", "HS256", R"({"modules":[]})", "hmac-key")},
      {"RS256", p.token({"ee_root"}, "ee_root", "RS256")},
      {"ES384", p.token({"ee_root"}, "ee_root", "ES384")},
      {"es256", p.token({"ee_root"}, "ee_root", "es256")},
      {"another key", p.token({"ee_root"}, "ee")},
      {"payload changed", tampered},
      {"DER signature", p.token({"ee_root"}, "ee_root", "ES256", R"({"modules":[]})", "der")},
      {"audience", p.token({"ee_root"}, "ee_root", "ES256", R"({"modules":[],"aud":"vehicle"})")},
      {"two parts", "a.b"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(outcome(c.token), "JWS error");
  }
  // An exp in the past is still accepted, and the payload comes back as sent: no time claim is
  // checked.
  auto claims = vora::decode_vora(p.token({"ee_root"}, "ee_root", "ES256", R"({"modules":[],"exp":1})"), p.rootDer(), false);
  ASSERT_TRUE(claims);
  EXPECT_EQ(*claims, R"({"modules":[],"exp":1})");
}

TEST_F(Vora, InsecureModeSkipsOnlyTheChain) {
  updater::log::CaptureLog log;
  // Insecure mode skips the chain walk, so a foreign chain passes with a warning.
  EXPECT_EQ(outcome(pki->token({"ee_foreign"}, "ee_foreign"), true), "accepted");
  EXPECT_TRUE(log.contains("Vora Validator in insecure mode. Validation of chain skipped"));
  // checkEndEntity still runs in insecure mode, so a CA end entity is still refused.
  EXPECT_EQ(outcome(pki->token({"ee_ca"}, "ee_ca"), true), "End Entity must not have CA constraint");
  EXPECT_TRUE(log.contains("Decoding VORA"));
}

}  // namespace
