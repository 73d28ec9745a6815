/*
 * Builds and reads the engine's trigger channels. make gives all three slots one shared doorbell,
 * so a send on any of them wakes the single waiting receiver. receive polls the channels from a
 * random start. If all are empty, it checks that no channel is closed and then waits on the
 * doorbell before polling again. poll walks the three channels cyclically from its start index and
 * returns the first element it finds.
 */
#include "updater/engine/trigger/channels.h"

#include <random>

#include "updater/engine/runtime/panic.h"

namespace updater::trigger::channels {

std::optional<Trigger> Receivers::poll(unsigned start) {
  for (unsigned i = 0; i < 3; ++i) {
    // The start is taken modulo 3. For example, start 2 tries flash alert first, then check, then
    // reconcile.
    switch ((start + i) % 3) {
      case 0:
        if (auto v = check.tryReceive()) return CheckTrigger{std::move(*v)};
        break;
      case 1:
        if (auto v = reconcile.tryReceive()) return ReconcileTrigger{std::move(*v)};
        break;
      default:
        if (auto v = flash_alert.tryReceive()) return std::move(*v);
        break;
    }
  }
  return std::nullopt;
}

boost::asio::awaitable<Trigger> Receivers::receive() {
  // Seeded once per thread, so repeated receives do not reseed the generator.
  thread_local std::minstd_rand random{std::random_device{}()};
  for (;;) {
    // A random start means neither check nor reconcile always wins when both are pending.
    const auto start = static_cast<unsigned>(std::uniform_int_distribution<int>(0, 2)(random));
    if (auto trigger = poll(start)) co_return std::move(*trigger);
    // These checks run only after poll found every channel empty. A trigger that is already
    // pending is therefore returned before a disconnect is noticed.
    if (check.closed()) runtime::fatal("The check receiver is disconnected.");
    if (reconcile.closed()) runtime::fatal("The reconcile receiver is disconnected.");
    if (flash_alert.closed()) runtime::fatal("The flash alert receiver is disconnected.");
    // After the wake-up the loop polls again. A wake-up that finds nothing simply leads to another
    // wait.
    co_await m_doorbell->notified();
  }
}

std::pair<Senders, Receivers> make() {
  // One Notify is shared by all three slots and the receivers, and it is what receive waits on.
  auto doorbell = std::make_shared<runtime::Notify>();
  auto [check, checkReceiver] = runtime::makeSlot<std::string>(doorbell);
  auto [reconcile, reconcileReceiver] = runtime::makeSlot<std::string>(doorbell);
  auto [flash, flashReceiver] = runtime::makeSlot<FlashAlert>(doorbell, kFlashAlertCapacity);
  return {Senders{std::move(check), std::move(reconcile), std::move(flash)},
          Receivers(std::move(checkReceiver), std::move(reconcileReceiver), std::move(flashReceiver), doorbell)};
}

}  // namespace updater::trigger::channels
