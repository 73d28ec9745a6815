/*
 * Verifies a compact JWS and its two-certificate chain with OpenSSL alone. decode turns base64url
 * or plain base64 into bytes, certificate parses DER, and rawVerify checks the end entity against
 * the intermediate, the intermediate against the root, and then the ES256 signature over the
 * header and payload text. Every object it allocates is freed on each path.
 */
#include "bench/signed_list/raw_peer.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

namespace bench {
namespace {

std::vector<unsigned char> decode(std::string text, bool url) {
  if (url) {
    // The URL alphabet is mapped to the standard one and padded to a multiple of four, as
    // EVP_DecodeBlock expects: 43 characters become 44.
    for (char& ch : text) ch = ch == '-' ? '+' : ch == '_' ? '/' : ch;
    while (text.size() % 4 != 0) text += '=';
  }
  // Three output bytes per four input characters, plus slack.
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  if (length < 0) return {};
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(length) - padding);
  return out;
}

X509* certificate(const std::vector<unsigned char>& der) {
  const unsigned char* cursor = der.data();
  return d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
}

}  // namespace

bool rawVerify(const RawInput& input) {
  const auto last = input.token.rfind('.');
  // The second search starts just before the last dot, so the header is everything before middle
  // and the payload lies between the two dots.
  const auto middle = input.token.rfind('.', last - 1);
  const auto header = decode(input.token.substr(0, middle), true);
  const auto payload = decode(input.token.substr(middle + 1, last - middle - 1), true);
  const auto signature = decode(input.token.substr(last + 1), true);
  X509* endEntity = certificate(decode(input.x5cBase64[0], false));
  X509* intermediate = certificate(decode(input.x5cBase64[1], false));
  X509* root = certificate(input.rootDer);
  // A 64-byte signature holds r and s of 32 bytes each, the raw ES256 form.
  bool ok = !header.empty() && !payload.empty() && signature.size() == 64 && endEntity && intermediate && root &&
            X509_verify(endEntity, X509_get0_pubkey(intermediate)) == 1 &&
            X509_verify(intermediate, X509_get0_pubkey(root)) == 1;
  if (ok) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // r and s are turned into BIGNUMs and re-encoded as DER, the form EVP_DigestVerify takes for
    // ECDSA.
    ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(endEntity)) == 1 &&
         EVP_DigestVerify(ctx, der, static_cast<size_t>(derLength),
                          reinterpret_cast<const unsigned char*>(input.token.data()), last) == 1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
  }
  // X509_free ignores null, so certificates that failed to parse need no separate path.
  X509_free(endEntity);
  X509_free(intermediate);
  X509_free(root);
  return ok;
}

}  // namespace bench
