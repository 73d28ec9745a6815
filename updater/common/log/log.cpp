#include "updater/common/log/log.h"

#include <atomic>
#include <mutex>

namespace updater::log {

namespace {
std::atomic<Sink*> g_sink{nullptr};
std::atomic<Sink*> g_override{nullptr};
std::atomic<LevelFilter> g_maxLevel{LevelFilter::Off};

// Serialises the setters, so that the gate always follows the last of them.
std::mutex g_settersMutex;

void updateGate() {
  detail::g_gate.store(g_override.load(std::memory_order_relaxed) != nullptr
                           ? LevelFilter::Trace
                           : g_maxLevel.load(std::memory_order_relaxed),
                       std::memory_order_relaxed);
}
}  // namespace

std::atomic<LevelFilter> detail::g_gate{LevelFilter::Off};

bool setLogger(Sink& sink) noexcept {
  Sink* expected = nullptr;
  return g_sink.compare_exchange_strong(expected, &sink);
}

void setMaxLevel(LevelFilter filter) noexcept {
  const std::lock_guard lock(g_settersMutex);
  g_maxLevel.store(filter, std::memory_order_relaxed);
  updateGate();
}

LevelFilter maxLevel() noexcept { return g_maxLevel.load(std::memory_order_relaxed); }

bool detail::enabledBySink(Level level, std::string_view target) noexcept {
  if (Sink* capture = g_override.load(std::memory_order_acquire)) return capture->enabled(level, target);
  if (!passes(level, g_maxLevel.load(std::memory_order_relaxed))) return false;
  Sink* sink = g_sink.load(std::memory_order_acquire);
  return sink != nullptr && sink->enabled(level, target);
}

void write(const Record& record) noexcept {
  Sink* sink = g_override.load(std::memory_order_acquire);
  if (sink == nullptr) sink = g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  try {
    sink->log(record);
  } catch (...) {
    // A broken argument formatter or a failing sink loses its record only.
  }
}

void detail::setOverride(Sink* sink) noexcept {
  const std::lock_guard lock(g_settersMutex);
  g_override.store(sink, std::memory_order_release);
  updateGate();
}

}  // namespace updater::log
