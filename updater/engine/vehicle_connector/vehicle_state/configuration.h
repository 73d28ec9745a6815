#pragma once

#include <string>
#include <variant>

#include "updater/common/debug/debug_writer.h"
#include "updater/common/url/url.h"
#include "updater/engine/runtime/watch.h"

namespace updater::vehicle_connector::vehicle_state {

// One element of the configuration channel: the watched backend URL (sent
// once, for the first URL that parses) or a VIN.
class Configuration {
 public:
  struct BackendUrl {
    runtime::WatchReceiver<url::Url> receiver;
  };
  struct Vin {
    std::string vin;
  };
  using Variant = std::variant<BackendUrl, Vin>;

  // Implicit, so that a variant stands where an element is expected.
  Configuration(BackendUrl v) : m_value(std::move(v)) {}
  Configuration(Vin v) : m_value(std::move(v)) {}

  const Variant& value() const noexcept { return m_value; }
  Variant& value() noexcept { return m_value; }

 private:
  Variant m_value;
};

// "BackendUrl(Receiver(\"<url>\"))" or "Vin(\"<vin>\")".
void debugFmt(debug::DebugWriter& w, const Configuration& configuration);

}  // namespace updater::vehicle_connector::vehicle_state
