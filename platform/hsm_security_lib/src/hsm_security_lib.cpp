// The HSM stand-in: items are files in the folder named by HSM_STORE_DIR, a
// key is a PEM P-256 private key file "<key name>.key.pem" beside them. No
// call hands out a private key, and no item call reaches a key file.
#include "hsm_security_lib/hsm_security_lib.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hsm_security_lib/testing.h"

namespace {

using hsm_security_lib::testing::Function;

// Matches the output buffer size that the header requires callers to provide.
constexpr std::size_t kBufferSize = 20000;
// One slot for each of the seven Function enumerators; index() converts an enumerator into a slot
// number.
constexpr std::size_t kFunctions = 7;
constexpr const char* kKeySuffix = ".key.pem";

// All fields are atomics so every thread can read and change them without a lock. initialised is
// false until InitCrypto runs.
struct Controls {
  std::array<std::atomic<std::size_t>, kFunctions> calls{};
  std::array<std::atomic<std::size_t>, kFunctions> failures{};
  std::array<std::atomic<bool>, kFunctions> oversized{};
  std::atomic<long long> delayMicros{0};
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> initialised{false};
};

// A function-local static, so it is built on first use, whichever entry point comes first.
Controls& controls() {
  static Controls instance;
  return instance;
}

std::size_t index(Function f) { return static_cast<std::size_t>(f); }

// Counts the call, notes concurrent entry and holds the injected delay; false
// when an injected failure takes this call.
class Entry {
 public:
  explicit Entry(Function f) : function_(f) {
    Controls& c = controls();
    // The call is counted before any check, so calls that fail are counted too.
    c.calls[index(f)]++;
    // fetch_add returns the previous count, so a value above 0 means another thread is inside. The
    // destructor lowers the count again, so an overlap is seen only when calls really run at the
    // same time.
    if (c.inside.fetch_add(1) > 0) c.overlap = true;
    const long long delay = c.delayMicros.load();
    if (delay > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay));
    std::size_t left = c.failures[index(f)].load();
    // The loop takes one pending failure only when some are left. A failed exchange reloads left,
    // so concurrent calls never take the same failure or drive the count below 0. For example,
    // after failNext(GetData, 2) the counter goes 2→1 and then 1→0, failing two calls; the third
    // call reads 0 and proceeds.
    while (left > 0 && !c.failures[index(f)].compare_exchange_weak(left, left - 1)) {
    }
    injectedFailure_ = left > 0;
  }
  ~Entry() { controls().inside.fetch_sub(1); }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // Also false between CleanCrypto and the next InitCrypto. InitCrypto and CleanCrypto never ask,
  // so an injected failure on them changes nothing.
  bool proceed() const { return !injectedFailure_ && controls().initialised.load(); }
  // The length to report for n written bytes.
  std::size_t reported(std::size_t n) const {
    // Only the reported length grows; the bytes actually copied stay at n.
    return controls().oversized[index(function_)].load() ? kBufferSize + 1 : n;
  }

 private:
  Function function_;
  bool injectedFailure_ = false;
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The item name when it is one we accept: [A-Za-z0-9._-]+, not "." or "..",
// and never the name of a key file.
std::optional<std::string> itemName(const char* name, size_t nameLen) {
  // nameLen counts every byte, so an embedded NUL reaches the alphabet check and is refused there.
  if (name == nullptr || nameLen == 0) return std::nullopt;
  std::string text(name, nameLen);
  const bool allowed = std::all_of(text.begin(), text.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '_' || ch == '-';
  });
  // Leaving '/' out of the alphabet and refusing "." and ".." keeps every path inside the store
  // folder. The suffix check refuses key files, so "MOS.key.pem" is refused while "a.b_c-1" is
  // accepted.
  if (!allowed || text == "." || text == ".." || endsWith(text, kKeySuffix)) return std::nullopt;
  return text;
}

std::optional<std::string> storeDir() {
  const char* dir = std::getenv("HSM_STORE_DIR");
  // The variable is read on each call, so a change to it applies to the next call.
  if (dir == nullptr || *dir == '\0') return std::nullopt;
  return std::string(dir);
}

std::optional<std::vector<unsigned char>> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An empty file yields an empty vector and counts as success; only a read error fails.
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Copies bytes into the caller's 20000-byte buffer; false when they do not fit.
bool hand_out(const Entry& entry, const std::vector<unsigned char>& bytes, unsigned char* out, size_t* outLen) {
  // The size is checked before anything is copied, so an item that is too big writes no byte and
  // leaves *outLen unchanged.
  if (out == nullptr || outLen == nullptr || bytes.size() > kBufferSize) return false;
  std::copy(bytes.begin(), bytes.end(), out);
  *outLen = entry.reported(bytes.size());
  return true;
}

// The caller owns the returned key and frees it with EVP_PKEY_free. The name has already passed
// itemName, so the suffix added here is the only way to reach a key file.
EVP_PKEY* loadKey(const std::string& keyName) {
  auto dir = storeDir();
  if (!dir) return nullptr;
  FILE* file = std::fopen((*dir + "/" + keyName + kKeySuffix).c_str(), "r");
  if (file == nullptr) return nullptr;
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  return key;
}

}  // namespace

extern "C" {

void InitCrypto(void) {
  Entry entry(Function::InitCrypto);
  // Not gated by proceed, so initialisation always takes effect, even with a failure injected.
  controls().initialised = true;
}

void CleanCrypto(void) {
  Entry entry(Function::CleanCrypto);
  controls().initialised = false;
}

bool GetData(const char* name, size_t nameLen, unsigned char* out, size_t* outLen) {
  Entry entry(Function::GetData);
  if (!entry.proceed()) return false;
  auto item = itemName(name, nameLen);
  auto dir = storeDir();
  if (!item || !dir) return false;
  auto bytes = readFile(*dir + "/" + *item);
  return bytes && hand_out(entry, *bytes, out, outLen);
}

bool GetPublicKey(const char* name, size_t nameLen, unsigned char* out, size_t* outLen) {
  Entry entry(Function::GetPublicKey);
  if (!entry.proceed()) return false;
  auto keyName = itemName(name, nameLen);
  if (!keyName) return false;
  EVP_PKEY* key = loadKey(*keyName);
  if (key == nullptr) return false;
  unsigned char* der = nullptr;
  // With der null, i2d_PUBKEY allocates a DER SubjectPublicKeyInfo. It is copied into bytes and
  // then released with OPENSSL_free.
  const int length = i2d_PUBKEY(key, &der);
  EVP_PKEY_free(key);
  if (length <= 0) return false;
  std::vector<unsigned char> bytes(der, der + length);
  OPENSSL_free(der);
  return hand_out(entry, bytes, out, outLen);
}

bool SignWithoutHash(const char* name, size_t nameLen, const unsigned char* data, size_t dataLen, unsigned char* out,
                     size_t* outLen) {
  Entry entry(Function::SignWithoutHash);
  // A null data pointer is accepted only together with a zero length.
  if (!entry.proceed() || (data == nullptr && dataLen > 0)) return false;
  auto keyName = itemName(name, nameLen);
  if (!keyName) return false;
  EVP_PKEY* key = loadKey(*keyName);
  if (key == nullptr) return false;
  // Without a digest set, EVP_PKEY_sign takes the data as the digest itself.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  std::vector<unsigned char> signature(kBufferSize);
  // length goes in as the capacity of signature and comes back as the size EVP_PKEY_sign wrote.
  size_t length = signature.size();
  const bool signedOk = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
                        EVP_PKEY_sign(ctx, signature.data(), &length, data, dataLen) == 1;
  // Both objects are freed before the result is checked, so no path leaks them.
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(key);
  if (!signedOk) return false;
  // The signature is trimmed to its real size before hand_out copies it.
  signature.resize(length);
  return hand_out(entry, signature, out, outLen);
}

bool StoreData(const char* name, size_t nameLen, const unsigned char* data, size_t dataLen) {
  Entry entry(Function::StoreData);
  // StoreData reports no output length, so the oversized control has no effect here.
  if (!entry.proceed() || (data == nullptr && dataLen > 0)) return false;
  auto item = itemName(name, nameLen);
  auto dir = storeDir();
  if (!item || !dir) return false;
  // Written beside the item and renamed over it, so a reader sees the old or
  // the new bytes, never a part.
  const std::string path = *dir + "/" + *item;
  // The process id in the temporary name keeps it distinct from a temporary name used by another
  // process.
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  {
    std::ofstream outFile(temp, std::ios::binary | std::ios::trunc);
    if (!outFile) return false;
    outFile.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(dataLen));
    outFile.flush();
    if (!outFile) {
      // The partly written temporary file is removed, so no leftover sits beside the item.
      std::remove(temp.c_str());
      return false;
    }
  }
  // rename replaces an existing item in a single step. If it fails, the old item stays as it was
  // and the temporary file is removed.
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool DeleteData(const char* name, size_t nameLen) {
  Entry entry(Function::DeleteData);
  if (!entry.proceed()) return false;
  auto item = itemName(name, nameLen);
  auto dir = storeDir();
  if (!item || !dir) return false;
  // unlink fails for a missing item, so deleting twice returns false the second time.
  return ::unlink((*dir + "/" + *item).c_str()) == 0;
}

}  // extern "C"

namespace hsm_security_lib::testing {

// initialised and inside are left as they are, so reset neither undoes InitCrypto nor disturbs
// calls still inside the library.
void reset() {
  Controls& c = controls();
  for (std::size_t i = 0; i < kFunctions; ++i) {
    c.calls[i] = 0;
    c.failures[i] = 0;
    c.oversized[i] = false;
  }
  c.delayMicros = 0;
  c.overlap = false;
}

std::size_t calls(Function function) { return controls().calls[index(function)].load(); }

// Replaces any failures still pending for this function rather than adding to them.
void failNext(Function function, std::size_t n) { controls().failures[index(function)] = n; }

void reportOversizedLength(Function function, bool on) { controls().oversized[index(function)] = on; }

void setDelay(std::chrono::microseconds delay) { controls().delayMicros = delay.count(); }

bool overlapSeen() { return controls().overlap.load(); }

}  // namespace hsm_security_lib::testing
