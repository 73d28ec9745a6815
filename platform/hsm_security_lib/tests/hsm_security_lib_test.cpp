/*
 * Tests the HSM library's C functions against a fresh temporary folder for each test. The fixture
 * resets the testing controls, points HSM_STORE_DIR at the folder and initialises the library
 * before each test, then cleans up afterwards. Items are written as plain files and keys are
 * generated by the openssl command line tool, so every call goes through real files. The helper
 * get calls GetData with a full 20000-byte buffer, trims the buffer to the reported length and
 * maps failure to nullopt.
 */
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hsm_security_lib/hsm_security_lib.h"
#include "hsm_security_lib/testing.h"
#include "testing/temp_dir.h"

namespace {

namespace hsm = hsm_security_lib::testing;
using Bytes = std::vector<unsigned char>;

constexpr std::size_t kBuffer = 20000;

class HsmStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset runs before InitCrypto, so that call is the one counted and the test can expect
    // exactly one.
    hsm::reset();
    setenv("HSM_STORE_DIR", dir_.path().c_str(), 1);
    InitCrypto();
  }
  void TearDown() override {
    CleanCrypto();
    unsetenv("HSM_STORE_DIR");
  }

  void writeItem(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.file(name), std::ios::binary) << bytes;
  }
  void makeKey(const std::string& name) {
    const std::string command = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                                dir_.file(name + ".key.pem") + " 2>/dev/null";
    // The assertion sits in a helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test when openssl fails.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static std::optional<Bytes> get(const std::string& name) {
    Bytes out(kBuffer);
    size_t length = 0;
    if (!GetData(name.data(), name.size(), out.data(), &length)) return std::nullopt;
    out.resize(length);
    return out;
  }

  edge_testing::TempDir dir_{"hsm"};
};

TEST_F(HsmStandIn, ItemsComeBackAsStoredUpToTheBufferSize) {
  writeItem("ROOT", "pem text");
  writeItem("BIG", std::string(kBuffer, 'x'));
  // These sit on the boundary: exactly 20000 bytes fit, while 20001 bytes are refused.
  writeItem("TOO_BIG", std::string(kBuffer + 1, 'x'));
  writeItem("EMPTY", "");
  EXPECT_EQ(get("ROOT"), Bytes({'p', 'e', 'm', ' ', 't', 'e', 'x', 't'}));
  EXPECT_EQ(get("BIG")->size(), kBuffer);
  // An empty item comes back as an empty value, not as a failure.
  EXPECT_EQ(get("EMPTY"), Bytes{});
  EXPECT_FALSE(get("TOO_BIG"));
  EXPECT_FALSE(get("MISSING"));

  const std::string stored = "new bytes";
  ASSERT_TRUE(StoreData("ROOT", 4, reinterpret_cast<const unsigned char*>(stored.data()), stored.size()));
  EXPECT_EQ(get("ROOT"), Bytes(stored.begin(), stored.end()));
  ASSERT_TRUE(DeleteData("ROOT", 4));
  EXPECT_FALSE(get("ROOT"));
  // A second delete finds no item and fails.
  EXPECT_FALSE(DeleteData("ROOT", 4));
}

TEST_F(HsmStandIn, NamesOutsideTheItemAlphabetAndKeyFilesAreRefused) {
  ASSERT_NO_FATAL_FAILURE(makeKey("MOS"));
  writeItem("a.b_c-1", "ok");
  EXPECT_TRUE(get("a.b_c-1"));
  for (const std::string& name : {std::string(), std::string("MOS.key.pem"), std::string("../etc"),
                                 std::string("a/b"), std::string(".."), std::string("A\0B", 3)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(get(name));
    EXPECT_FALSE(StoreData(name.data(), name.size(), reinterpret_cast<const unsigned char*>("x"), 1));
    EXPECT_FALSE(DeleteData(name.data(), name.size()));
  }
  // The key file survives the refused store and delete calls.
  EXPECT_TRUE(std::ifstream(dir_.file("MOS.key.pem")).good());
}

TEST_F(HsmStandIn, SignsTheGivenBytesAsADigestWithTheNamedKey) {
  ASSERT_NO_FATAL_FAILURE(makeKey("MOS"));
  Bytes publicKey(kBuffer);
  size_t publicLength = 0;
  ASSERT_TRUE(GetPublicKey("MOS", 3, publicKey.data(), &publicLength));
  const unsigned char* cursor = publicKey.data();
  // The public key comes back as DER SubjectPublicKeyInfo, which d2i_PUBKEY parses.
  EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, static_cast<long>(publicLength));
  ASSERT_NE(key, nullptr);

  // 32 bytes match the digest size used with P-256; the library signs them as given, without
  // hashing.
  const Bytes digest(32, 0x5a);
  Bytes signature(kBuffer);
  size_t signatureLength = 0;
  ASSERT_TRUE(SignWithoutHash("MOS", 3, digest.data(), digest.size(), signature.data(), &signatureLength));
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_verify(ctx, signature.data(), signatureLength, digest.data(), digest.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);

  // No OTHER.key.pem exists, so signing fails.
  EXPECT_FALSE(SignWithoutHash("OTHER", 5, digest.data(), digest.size(), signature.data(), &signatureLength));
}

TEST_F(HsmStandIn, CallsFailWithoutTheStoreFolderOrBeforeInitialisation) {
  writeItem("ROOT", "x");
  unsetenv("HSM_STORE_DIR");
  EXPECT_FALSE(get("ROOT"));
  setenv("HSM_STORE_DIR", dir_.path().c_str(), 1);
  EXPECT_TRUE(get("ROOT"));
  // Between CleanCrypto and InitCrypto, calls fail even though the item exists.
  CleanCrypto();
  EXPECT_FALSE(get("ROOT"));
  InitCrypto();
  EXPECT_TRUE(get("ROOT"));
}

TEST_F(HsmStandIn, ControlsCountFailReportOversizedLengthsAndDetectOverlap) {
  writeItem("ROOT", "x");
  hsm::failNext(hsm::Function::GetData, 2);
  EXPECT_FALSE(get("ROOT"));
  EXPECT_FALSE(get("ROOT"));
  EXPECT_TRUE(get("ROOT"));
  // The two failed calls count as well, giving three.
  EXPECT_EQ(hsm::calls(hsm::Function::GetData), 3u);
  EXPECT_EQ(hsm::calls(hsm::Function::InitCrypto), 1u);

  hsm::reportOversizedLength(hsm::Function::GetData, true);
  Bytes out(kBuffer);
  size_t length = 0;
  ASSERT_TRUE(GetData("ROOT", 4, out.data(), &length));
  // One byte was written, but the length reported is 20001.
  EXPECT_EQ(length, kBuffer + 1);
  hsm::reportOversizedLength(hsm::Function::GetData, false);

  EXPECT_FALSE(hsm::overlapSeen());
  // The 20 ms delay keeps both threads inside the library long enough for their calls to overlap.
  hsm::setDelay(std::chrono::milliseconds(20));
  std::thread other([] { get("ROOT"); });
  get("ROOT");
  other.join();
  EXPECT_TRUE(hsm::overlapSeen());
}

}  // namespace
