/*
 * Stores options by type behind the Options pimpl: each of the seven kinds keeps an ordered map
 * from key to value plus its keys in the order first added. Adding a key that its kind already
 * holds is refused and keeps the first value, though the same key may appear in several kinds.
 * Getters return a copy of the stored value or the caller's default, and the key getters return
 * references into the object, so a later add shows through them.
 */
#include "clsdk/options.h"

#include <map>

namespace fennic::clsdk {

namespace {

// One kind of option: its keys in the order added and their values.
template <typename T>
struct OptionKind {
  std::vector<std::string> keys;
  // The emplace into this map is the duplicate test, and keys is appended only after it succeeds,
  // so both always hold the same set of keys.
  std::map<std::string, T, std::less<>> values;

  bool add(const std::string& key, const T& value) {
    // emplace leaves an existing entry untouched: adding "a" as true after "a" as false returns
    // false, and get still gives false.
    if (!values.emplace(key, value).second) return false;
    keys.push_back(key);
    return true;
  }

  // Returns by value, so bytes and string options are copied on every read.
  T get(const std::string& key, const T& defaultValue) const {
    auto it = values.find(key);
    return it == values.end() ? defaultValue : it->second;
  }
};

}  // namespace

class Options::Impl {
 public:
  OptionKind<bool> bools;
  OptionKind<std::vector<uint8_t>> bytes;
  OptionKind<std::string> strings;
  OptionKind<uint32_t> uint32s;
  OptionKind<uint64_t> uint64s;
  OptionKind<int32_t> sint32s;
  OptionKind<int64_t> sint64s;
  // Retain is a plain flag outside the keyed options and starts off until setRetainFlag changes
  // it.
  bool retain = false;
};

Options::Options() : impl_(std::make_unique<Impl>()) {}
Options::~Options() = default;

bool Options::addBoolOption(const std::string& key, bool value) { return impl_->bools.add(key, value); }
bool Options::addBytesOption(const std::string& key, const std::vector<uint8_t>& value) {
  return impl_->bytes.add(key, value);
}
bool Options::addStringOption(const std::string& key, const std::string& value) {
  return impl_->strings.add(key, value);
}
bool Options::addUInt32Option(const std::string& key, uint32_t value) { return impl_->uint32s.add(key, value); }
bool Options::addUInt64Option(const std::string& key, uint64_t value) { return impl_->uint64s.add(key, value); }
bool Options::addSInt32Option(const std::string& key, int32_t value) { return impl_->sint32s.add(key, value); }
bool Options::addSInt64Option(const std::string& key, int64_t value) { return impl_->sint64s.add(key, value); }

bool Options::getBoolOption(const std::string& key, bool defaultValue) const {
  return impl_->bools.get(key, defaultValue);
}
// The bytes and string getters take no default: a missing key gives an empty vector or string.
std::vector<uint8_t> Options::getBytesOption(const std::string& key) const { return impl_->bytes.get(key, {}); }
std::string Options::getStringOption(const std::string& key) const { return impl_->strings.get(key, {}); }
uint32_t Options::getUInt32Option(const std::string& key, uint32_t defaultValue) const {
  return impl_->uint32s.get(key, defaultValue);
}
uint64_t Options::getUInt64Option(const std::string& key, uint64_t defaultValue) const {
  return impl_->uint64s.get(key, defaultValue);
}
int32_t Options::getSInt32Option(const std::string& key, int32_t defaultValue) const {
  return impl_->sint32s.get(key, defaultValue);
}
int64_t Options::getSInt64Option(const std::string& key, int64_t defaultValue) const {
  return impl_->sint64s.get(key, defaultValue);
}

// The reference stays tied to this Options object and must not outlive it.
const std::vector<std::string>& Options::getBoolOptionKeys() const { return impl_->bools.keys; }
const std::vector<std::string>& Options::getBytesOptionKeys() const { return impl_->bytes.keys; }
const std::vector<std::string>& Options::getStringOptionKeys() const { return impl_->strings.keys; }
const std::vector<std::string>& Options::getUInt32OptionKeys() const { return impl_->uint32s.keys; }
const std::vector<std::string>& Options::getUInt64OptionKeys() const { return impl_->uint64s.keys; }
const std::vector<std::string>& Options::getSInt32OptionKeys() const { return impl_->sint32s.keys; }
const std::vector<std::string>& Options::getSInt64OptionKeys() const { return impl_->sint64s.keys; }

void Options::setRetainFlag(bool retain) { impl_->retain = retain; }
bool Options::getRetainFlag() const { return impl_->retain; }

}  // namespace fennic::clsdk
