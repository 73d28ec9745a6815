/*
 * Turns SDK messages into engine inputs. receive finds the topic's handler, decodes the payload
 * into an event and passes it to one apply method. State flags change a shared VehicleState under
 * a mutex and are broadcast only when the state differs. A VIN or the first parsable backend URL
 * goes to the configuration channel, and later URLs go through the URL watch. Flash alerts go to a
 * bounded slot without waiting, and endReceiving closes that slot.
 */
#include "updater/engine/vehicle_connector/vehicle_state/watch/vehicle_state_provider.h"

#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"

#include "updater/common/util/overloaded.h"

namespace updater::vehicle_connector::vehicle_state::watch {

namespace {

constexpr std::string_view kTarget = "updater::vehicle_connector::vehicle_state::watch";

using util::Overloaded;

}  // namespace

VehicleStateProvider::VehicleStateProvider(runtime::UnboundedSender<Configuration> configSender,
                                           runtime::SlotSender<FlashAlert> flashAlertSender,
                                           std::shared_ptr<runtime::WatchSender<VehicleState>> stateSender)
    : m_shared(std::make_shared<Shared>(std::move(configSender), std::move(stateSender))),
      m_flash_alert_sender(std::move(flashAlertSender)),
      m_handlers(handlers::MESSAGE_HANDLERS()) {
  UPD_DEBUG(kTarget, "Init VehicleStateProvider");
}

// Returns a copy taken under stateMutex, so a reader never sees a change half applied.
VehicleState VehicleStateProvider::state() const {
  std::lock_guard lock(m_shared->stateMutex);
  return m_shared->state;
}

void VehicleStateProvider::receive(const std::string& topic, cl_sdk_sys::Status status, std::string_view payload) {
  UPD_DEBUG(kTarget, "EventReceiver event -> Received from event pump topc: {}, status :{}", topic,
            cl_sdk_sys::toString(status));
  // A topic missing from the table is logged and its message dropped.
  const auto handler = m_handlers.find(topic);
  if (handler == m_handlers.end()) {
    UPD_INFO(kTarget, "No mapping for {}", topic);
    UPD_ERROR(kTarget, "Could not process message from '{}': {}", topic, "No mapping");
    return;
  }
  auto event = handler->second(payload);
  // A payload the handler cannot decode is logged and dropped, and no state or channel changes.
  if (!event) {
    UPD_ERROR(kTarget, "Could not process message from '{}': {}", topic, event.error());
    return;
  }
  std::visit(Overloaded{
                 [&](handlers::topic_event::StateField& f) { applyStateField(f.index, f.value); },
                 [&](handlers::topic_event::Vin& v) { applyVin(std::move(v.vin)); },
                 [&](handlers::topic_event::BackendUrl& u) { applyBackendUrl(u.url); },
                 [&](FlashAlert& a) { applyFlashAlert(std::move(a)); },
             },
             *event);
}

void VehicleStateProvider::applyStateField(std::size_t index, bool value) {
  // Held while publishing, so two changes are published in the order made.
  std::lock_guard lock(m_shared->stateMutex);
  const VehicleState old = m_shared->state;
  auto& state = m_shared->state;
  // Index 0 is clamp 15, index 1 the mobile network, and any other index privacy mode. For
  // example, index 1 with true while the flag is already true leaves state equal to old, so
  // nothing is sent.
  if (index == 0) {
    state.is_clamp15_on = value;
  } else if (index == 1) {
    state.is_mobile_network_connected = value;
  } else {
    state.is_full_privacy_mode_active = value;
  }
  if (state == old) return;
  // A failed broadcast only warns; the stored state keeps the new value.
  if (!m_shared->state_sender->send(state)) UPD_WARN(kTarget, "vehicle state broadcast problem sending");
}

void VehicleStateProvider::sendConfig(Configuration element) {
  // The text is taken before the element is moved into the channel, so the warning can still show
  // it.
  const std::string text = debug::debugString(element);
  if (!m_shared->config_sender.send(std::move(element))) {
    UPD_WARN(kTarget,
             "Received config {} but the channel is closed. This is probably because the application has already "
             "started with the config of previous messages.",
             text);
  }
}

void VehicleStateProvider::applyVin(std::string vin) { sendConfig(Configuration::Vin{std::move(vin)}); }

void VehicleStateProvider::applyBackendUrl(const std::string& text) {
  // An unparsable URL is logged and dropped, so it never creates the watch.
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    UPD_ERROR(kTarget, "Failed to parse backend url '{}'", url::shown(text));
    return;
  }
  std::unique_lock lock(m_shared->urlMutex);
  // Once the watch exists, every later URL goes through it. With no receivers left, the
  // short-circuit skips the send and only warns.
  if (m_shared->backend_url_sender) {
    if (m_shared->backend_url_sender->receiverCount() == 0 || !m_shared->backend_url_sender->send(*parsed)) {
      UPD_WARN(kTarget, "Failed to send update to backend url: {}", "channel closed");
    }
    return;
  }
  // The watch starts with this URL, so its receiver holds it without a send.
  auto [sender, receiver] = runtime::makeWatch(*parsed);
  m_shared->backend_url_sender.emplace(std::move(sender));
  // The sender is already stored before the lock is released, so a concurrent URL finds it and
  // uses the watch instead of sending a second BackendUrl element.
  lock.unlock();
  sendConfig(Configuration::BackendUrl{std::move(receiver)});
}

void VehicleStateProvider::applyFlashAlert(FlashAlert alert) {
  const std::string text = debug::debugString(alert);
  UPD_DEBUG(kTarget, "FlashAlertModules EVENT: {}", text);
  // Never waits for the engine: this thread also brings the VIN, the URL and
  // the vehicle state, which must reach the engine while it is busy.
  const auto failed = m_flash_alert_sender.trySend(std::move(alert));
  // Full means capacity alerts are already waiting, and this alert is dropped.
  if (failed == runtime::SendError::Full) {
    UPD_WARN(kTarget, "Dropped flash alert message {}: {} alerts already wait for the engine.", text,
             m_flash_alert_sender.capacity());
  } else if (failed == runtime::SendError::Closed) {
    UPD_ERROR(kTarget, "Received flash alert message {} but the channel is closed.", text);
  }
}

// Closes only the flash alert channel; later alerts then fail with Closed and are logged as
// errors.
void VehicleStateProvider::endReceiving() { m_flash_alert_sender.close(); }

}  // namespace updater::vehicle_connector::vehicle_state::watch
