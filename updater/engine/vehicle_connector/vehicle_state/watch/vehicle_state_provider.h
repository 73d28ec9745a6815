// Turns the payloads of the vehicle topics into the engine's inputs: the
// watched vehicle state, the VIN and the first backend URL on the
// configuration channel, later backend URLs in the watched backend URL, and
// flash alerts on their trigger channel. Copies share everything but their
// own end of the flash-alert channel, so every new connection gets its own
// feeder of the same channels and values, and closing one connection's end
// leaves the next connection's open. `receive` runs on the SDK's network
// thread and never waits for the engine: a flash alert that finds its channel
// full is dropped with a warning.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "updater/common/url/url.h"
#include "updater/engine/cl_sdk_sys/event_receiver.h"
#include "updater/engine/runtime/trigger_slot.h"
#include "updater/engine/runtime/unbounded_channel.h"
#include "updater/engine/runtime/watch.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"
#include "updater/engine/vehicle_connector/vehicle_state/configuration.h"
#include "updater/engine/vehicle_connector/vehicle_state/flash_alert.h"
#include "updater/engine/vehicle_connector/vehicle_state/vehicle_state.h"

namespace updater::vehicle_connector::vehicle_state::watch {

class VehicleStateProvider final : public cl_sdk_sys::EventReceiver {
 public:
  VehicleStateProvider(runtime::UnboundedSender<Configuration> configSender,
                       runtime::SlotSender<FlashAlert> flashAlertSender,
                       std::shared_ptr<runtime::WatchSender<VehicleState>> stateSender);

  void receive(const std::string& topic, cl_sdk_sys::Status status, std::string_view payload) override;
  // Closes this copy's end of the flash-alert channel for good: every later
  // alert of this connection is dropped.
  void endReceiving() override;

  // The current vehicle state (a copy).
  VehicleState state() const;

 private:
  struct Shared {
    Shared(runtime::UnboundedSender<Configuration> config, std::shared_ptr<runtime::WatchSender<VehicleState>> sender)
        : config_sender(std::move(config)), state_sender(std::move(sender)) {}
    runtime::UnboundedSender<Configuration> config_sender;
    std::mutex urlMutex;
    std::optional<runtime::WatchSender<url::Url>> backend_url_sender;  // guarded by urlMutex
    mutable std::mutex stateMutex;
    VehicleState state;  // guarded by stateMutex
    std::shared_ptr<runtime::WatchSender<VehicleState>> state_sender;
  };

  void applyStateField(std::size_t index, bool value);
  void applyVin(std::string vin);
  void applyBackendUrl(const std::string& text);
  void applyFlashAlert(FlashAlert alert);
  void sendConfig(Configuration element);

  std::shared_ptr<Shared> m_shared;
  runtime::SlotSender<FlashAlert> m_flash_alert_sender;  // a copy of the provider gets its own, open
  const handlers::TopicMapping& m_handlers;
};

}  // namespace updater::vehicle_connector::vehicle_state::watch
