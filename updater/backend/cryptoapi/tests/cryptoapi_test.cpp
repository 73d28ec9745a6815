/*
 * Tests the HSM binding and the certificate store against the library's test double. SetUp resets
 * that double and points HSM_STORE_DIR at a fresh temporary directory, where writeItem places
 * items as files. Tests then count library calls, inject failures, delays or oversized lengths,
 * and record the store's pauses. TearDown checks that every binding was released.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "hsm_security_lib/testing.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"
#include "testing/test_cert.h"
#include "updater/backend/cryptoapi/crypto_api_store.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/cryptoapi/lock_and_count.h"
#include "updater/common/log/capture_log.h"

namespace {

namespace hsm = hsm_security_lib::testing;
using cryptoapi::Bytes;
using cryptoapi::CryptoApiStore;
using cryptoapi_sys::FfiCryptoApi;

class CryptoApi : public ::testing::Test {
 protected:
  void SetUp() override {
    hsm::reset();
    setenv("HSM_STORE_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    // Each test must drop all its bindings by its end, otherwise the library would stay
    // initialised into the next test.
    EXPECT_EQ(cryptoapi_sys::LOCK_AND_COUNT.users(), 0u);
    unsetenv("HSM_STORE_DIR");
  }
  void writeItem(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.file(name), std::ios::binary) << bytes;
  }
  // A store whose pauses are only recorded.
  CryptoApiStore store(std::shared_ptr<cryptoapi_sys::CryptoApi> api) {
    // The tag "MOS" is the client certificate item, so get_zaro_cert reads the file written as
    // "MOS".
    return CryptoApiStore(std::move(api), "MOS", [this](std::chrono::seconds pause) { pauses_.push_back(pause); });
  }

  edge_testing::TempDir dir_{"hsmapi"};
  std::vector<std::chrono::seconds> pauses_;
};

TEST_F(CryptoApi, LibraryIsInitialisedForTheFirstBindingAndCleanedUpAfterTheLast) {
  auto first = FfiCryptoApi::create();
  auto second = FfiCryptoApi::create();
  // Two live bindings share one initialisation of the library.
  EXPECT_EQ(hsm::calls(hsm::Function::InitCrypto), 1u);
  first.reset();
  // The second binding still lives, so cleanup waits.
  EXPECT_EQ(hsm::calls(hsm::Function::CleanCrypto), 0u);
  second.reset();
  EXPECT_EQ(hsm::calls(hsm::Function::CleanCrypto), 1u);
  auto third = FfiCryptoApi::create();
  // Once the count has returned to 0, a new binding initialises the library afresh.
  EXPECT_EQ(hsm::calls(hsm::Function::InitCrypto), 2u);
}

TEST_F(CryptoApi, ReadsGiveExactlyTheReportedBytesOrTheDefaultError) {
  // Exactly kOutputSize bytes, the largest item a read can return.
  writeItem("FULL", std::string(20000, 'f'));
  writeItem("EMPTY", "");
  auto api = FfiCryptoApi::create();
  EXPECT_EQ(api->get_data("FULL"), Bytes(20000, 'f'));
  EXPECT_EQ(api->get_data("EMPTY"), Bytes{});

  const cryptoapi_sys::Error fault;
  EXPECT_EQ(fault.debug(), "Error { message: \"The HSMSecurityLib call was not successful\" }");
  EXPECT_EQ(api->get_data("MISSING"), tl::unexpected(fault));

  // A name the library cannot take as a C text never reaches it.
  const auto before = hsm::calls(hsm::Function::GetData);
  // The six-byte name "FULL", NUL, "x" is rejected before the library is called, so the GetData
  // count stays unchanged.
  EXPECT_EQ(api->get_data(std::string("FULL\0x", 6)), tl::unexpected(fault));
  EXPECT_EQ(hsm::calls(hsm::Function::GetData), before);

  // A length beyond the buffer is a broken contract: nothing is read out.
  hsm::reportOversizedLength(hsm::Function::GetData, true);
  // The item exists and fits, but the reported length is forced beyond the buffer, so nothing is
  // returned.
  EXPECT_EQ(api->get_data("FULL"), tl::unexpected(fault));
}

TEST_F(CryptoApi, StoredItemsAreReadBackAndDeleted) {
  auto api = FfiCryptoApi::create();
  ASSERT_TRUE(api->store_data("ITEM", Bytes{1, 2, 3}));
  EXPECT_EQ(api->get_data("ITEM"), (Bytes{1, 2, 3}));
  ASSERT_TRUE(api->delete_data("ITEM"));
  EXPECT_FALSE(api->get_data("ITEM"));
  // A second delete of the same item fails.
  EXPECT_FALSE(api->delete_data("ITEM"));
}

TEST_F(CryptoApi, StoreReadsRetrySixTimesWithFivePauses) {
  writeItem("MOS", "chain");
  auto api = FfiCryptoApi::create();
  const auto bindingStore = store(api);

  // "ROOT" was never written, so all six attempts fail and the sixth attempt's error is returned.
  EXPECT_EQ(bindingStore.get_root_cert(), tl::unexpected(cryptoapi_sys::Error{}));
  EXPECT_EQ(hsm::calls(hsm::Function::GetData), 6u);
  EXPECT_EQ(pauses_, std::vector<std::chrono::seconds>(5, std::chrono::seconds(1)));

  pauses_.clear();
  hsm::reset();
  hsm::failNext(hsm::Function::GetData, 2);
  // Two injected failures are followed by a success: three calls and two pauses.
  EXPECT_EQ(bindingStore.get_zaro_cert(), Bytes({'c', 'h', 'a', 'i', 'n'}));
  EXPECT_EQ(hsm::calls(hsm::Function::GetData), 3u);
  EXPECT_EQ(pauses_.size(), 2u);

  pauses_.clear();
  hsm::failNext(hsm::Function::GetData, 5);
  writeItem("ROOT_BUNDLE", "bundle");
  // Five failures use up the paused attempts, and the unpaused sixth attempt finds the bundle.
  EXPECT_TRUE(bindingStore.get_root_cert_bundle());
  EXPECT_EQ(pauses_.size(), 5u);
}

TEST_F(CryptoApi, AMissingItemCostsFiveRealSecondsOfPause) {
  auto api = FfiCryptoApi::create();
  const CryptoApiStore realStore(api, "MOS");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(realStore.get_root_cert());
  // Uses the real sleeping pause, so this test takes at least five seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(hsm::calls(hsm::Function::GetData), 6u);
}

TEST_F(CryptoApi, ParallelSigningAndReadingNeverEnterTheLibraryTogether) {
  edge_testing::makeTestCert(dir_.path().string(), "MOS", {});
  writeItem("ROOT", "root");
  auto api = FfiCryptoApi::create();
  updater::log::CaptureLog log;
  // The delay keeps each library call open long enough for overlapping calls to be seen if the
  // lock let them through.
  hsm::setDelay(std::chrono::microseconds(300));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&api, &failures, t] {
      for (int i = 0; i < 10; ++i) {
        // Even-numbered threads sign and odd-numbered threads read: 4 threads times 10 calls gives
        // the 40 signatures expected below.
        const bool ok = t % 2 == 0 ? api->sign_without_hash("MOS", Bytes(32, 7)).has_value()
                                   : api->get_data("ROOT").has_value();
        if (!ok) failures++;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(hsm::calls(hsm::Function::SignWithoutHash), 40u);
  EXPECT_FALSE(hsm::overlapSeen());
  EXPECT_EQ(log.count("TLS client certificate challenge signing succeeded true"), 40u);
}

TEST_F(CryptoApi, ParseAndMapKeepsTheCertificatesInOrder) {
  const std::string d = dir_.path().string();
  edge_testing::makeTestCert(d, "one", {});
  edge_testing::makeTestCert(d, "two", {});
  // Mixes in a key section and text outside any section; both must be skipped, and the order of
  // the certificates must be kept.
  const std::string text = edge_testing::readFile(d + "/one.key.pem") + edge_testing::readFile(d + "/one.cert.pem") +
                           "comment\n" + edge_testing::readFile(d + "/two.cert.pem");
  auto certificates = CryptoApiStore::parse_and_map(Bytes(text.begin(), text.end()));
  ASSERT_TRUE(certificates);
  ASSERT_EQ(certificates->size(), 2u);
  EXPECT_EQ((*certificates)[0], edge_testing::readBytes(d + "/one.cert.der"));
  EXPECT_EQ((*certificates)[1], edge_testing::readBytes(d + "/two.cert.der"));

  const std::string plain = "no sections here";
  EXPECT_EQ(CryptoApiStore::parse_and_map(Bytes(plain.begin(), plain.end())), std::vector<Bytes>{});

  // A begin line with no matching end line is a reader error, and the text of that error follows
  // the fixed prefix.
  const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAA\n";
  EXPECT_EQ(CryptoApiStore::parse_and_map(Bytes(broken.begin(), broken.end())),
            tl::unexpected(std::string("Unable to parse root certificates: MissingEndLine(\"CERTIFICATE\")")));
}

}  // namespace
