// Per-publication settings: typed key/value options, which travel to the
// receiver inside the envelope, and the retain flag of the PUBLISH.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clsdk/export.h"

namespace fennic::clsdk {

class CLSDK_EXPORT Options {
 public:
  Options();
  ~Options();
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  // Each adder returns false, keeping the first value, when its kind already
  // holds the key. The same key may be used in several kinds.
  bool addBoolOption(const std::string& key, bool value);
  bool addBytesOption(const std::string& key, const std::vector<uint8_t>& value);
  bool addStringOption(const std::string& key, const std::string& value);
  bool addUInt32Option(const std::string& key, uint32_t value);
  bool addUInt64Option(const std::string& key, uint64_t value);
  bool addSInt32Option(const std::string& key, int32_t value);
  bool addSInt64Option(const std::string& key, int64_t value);

  bool getBoolOption(const std::string& key, bool defaultValue = false) const;
  std::vector<uint8_t> getBytesOption(const std::string& key) const;
  std::string getStringOption(const std::string& key) const;
  uint32_t getUInt32Option(const std::string& key, uint32_t defaultValue = 0) const;
  uint64_t getUInt64Option(const std::string& key, uint64_t defaultValue = 0) const;
  int32_t getSInt32Option(const std::string& key, int32_t defaultValue = 0) const;
  int64_t getSInt64Option(const std::string& key, int64_t defaultValue = 0) const;

  // Keys of a kind in the order they were added.
  const std::vector<std::string>& getBoolOptionKeys() const;
  const std::vector<std::string>& getBytesOptionKeys() const;
  const std::vector<std::string>& getStringOptionKeys() const;
  const std::vector<std::string>& getUInt32OptionKeys() const;
  const std::vector<std::string>& getUInt64OptionKeys() const;
  const std::vector<std::string>& getSInt32OptionKeys() const;
  const std::vector<std::string>& getSInt64OptionKeys() const;

  // Honoured only on topics that may be retained.
  void setRetainFlag(bool retain);
  bool getRetainFlag() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fennic::clsdk
