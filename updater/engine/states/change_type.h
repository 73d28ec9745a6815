/*
 * Models one module's change as a variant of Add, Unchanged, Update and Remove. The variant is
 * wrapped in a class that converts implicitly from each alternative and exposes it through value()
 * and get(). Equality and ChangeTypeHash let ChangeSet keep these changes in an unordered_set.
 */
#pragma once

#include <string>
#include <variant>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/module.h"

namespace updater::states {

// The change of one module between the installed and the desired modules.
class ChangeType {
 public:
  struct Add {
    Module module;
    friend bool operator==(const Add&, const Add&) = default;
  };
  struct Unchanged {
    Module module;
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
  };
  struct Update {
    // The installed version; the new version is in to.
    std::string from_version;
    Module to;
    friend bool operator==(const Update&, const Update&) = default;
  };
  struct Remove {
    // Only the name and version of the installed entry, not a Module.
    std::string name;
    std::string version;
    friend bool operator==(const Remove&, const Remove&) = default;
  };
  using Variant = std::variant<Add, Unchanged, Update, Remove>;

  // Implicit, so that a variant stands where a change is expected.

  ChangeType(Add v) : m_value(std::move(v)) {}
  ChangeType(Unchanged v) : m_value(std::move(v)) {}
  ChangeType(Update v) : m_value(std::move(v)) {}
  ChangeType(Remove v) : m_value(std::move(v)) {}

  const Variant& value() const noexcept { return m_value; }
  template <typename V>
  const V* get() const noexcept {
    // nullptr when the change holds another alternative.
    return std::get_if<V>(&m_value);
  }

  friend bool operator==(const ChangeType&, const ChangeType&) = default;

 private:
  Variant m_value;
};

void debugFmt(debug::DebugWriter& w, const ChangeType& change);
std::size_t hashValue(const ChangeType& change) noexcept;

struct ChangeTypeHash {
  std::size_t operator()(const ChangeType& change) const noexcept { return hashValue(change); }
};

}  // namespace updater::states
