#pragma once

#include <string_view>
#include <variant>

#include "updater/engine/vehicle_connector/vehicle_state/flash_alert.h"

namespace updater::states {

// The engine's states; the state loop runs one at a time.
class State {
 public:
  struct Ready {};
  struct Check {};
  struct Reconcile {};
  struct FlashAlert {
    vehicle_connector::vehicle_state::FlashAlert alert;
  };
  using Variant = std::variant<Ready, Check, Reconcile, FlashAlert>;

  // Implicit, so that a variant stands where a state is expected.
  State(Ready v) : m_value(v) {}
  State(Check v) : m_value(v) {}
  State(Reconcile v) : m_value(v) {}
  State(FlashAlert v) : m_value(std::move(v)) {}

  const Variant& value() const noexcept { return m_value; }
  template <typename V>
  bool is() const noexcept {
    return std::holds_alternative<V>(m_value);
  }
  // "Ready", "Check", "Reconcile", "FlashAlert handle".
  std::string_view displayName() const noexcept;

 private:
  Variant m_value;
};

}  // namespace updater::states
