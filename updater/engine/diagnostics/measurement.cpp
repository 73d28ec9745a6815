/*
 * Keeps one process-wide Measurement behind a mutex. The update functions build their text or date
 * values before taking the lock and only copy them in while holding it. snapshot copies the whole
 * record out, and serialize packs such a copy into the 261-byte payload: installed text at 0–119,
 * desired text at 120–239, reserved word at 240–243, packed date at 244–248, state at 249, code at
 * 250–252 and reserved half-words at 253–260.
 */
#include "updater/engine/diagnostics/measurement.h"

#include <mutex>

#include "updater/common/log/log.h"
#include "updater/engine/diagnostics/bit_writer.h"
#include "updater/engine/diagnostics/copy_slice_max_bytes.h"

namespace updater::diagnostics {

namespace {

constexpr std::string_view kTarget = "updater::diagnostics";

struct GlobalMeasurement {
  std::mutex mutex;
  Measurement record;  // guarded by mutex
};

// A function-local static is built on first use, and that construction is thread-safe since C++11.
GlobalMeasurement& GLOBAL_MEASUREMENT() {
  static GlobalMeasurement global;
  return global;
}

}  // namespace

std::vector<std::uint8_t> Measurement::serialize() const {
  BitWriter w;
  w.writeBytes(installed_modules.data(), installed_modules.size());
  w.writeBytes(desired_modules.data(), desired_modules.size());
  w.write(reserved_word, 32);
  // The 7 reserved bits and the 33 date bits make exactly 40 bits, so the state byte starts on a
  // byte boundary.
  w.write(reserved_bits, 7);
  // Only the lowest 7 bits are kept, so year 2128 (128) is written as 0.
  w.write(last_update_year, 7);
  w.write(last_update_month, 4);
  w.write(last_update_day, 5);
  w.write(last_update_hour, 5);
  w.write(last_update_minute, 6);
  w.write(last_update_second, 6);
  w.write(static_cast<std::uint8_t>(state), 8);
  const auto codeValue = static_cast<std::uint32_t>(code);
  // MeasurementCode is 8 bits wide, so the two higher bytes are always zero.
  w.write(codeValue & 0xFF, 8);  // three bytes, little-endian
  w.write((codeValue >> 8) & 0xFF, 8);
  w.write((codeValue >> 16) & 0xFF, 8);
  for (auto half : reserved_half_words) w.write(half, 16);
  return w.bytes();
}

// An empty list gives an empty text, which clears the whole field.
std::string moduleText(const std::vector<NameVersion>& modules) {
  std::string text;
  for (const auto& m : modules) {
    if (!text.empty()) text += ",";
    text.append("(").append(m.name).append(",").append(m.version).append(")");
  }
  return text;
}

void update_desired_modules(const std::vector<NameVersion>& modules) {
  // Formatting happens before the lock is taken, so the mutex covers only the byte copy.
  const auto text = moduleText(modules);
  {
    auto& global = GLOBAL_MEASUREMENT();
    std::lock_guard lock(global.mutex);
    connectors::diag_connector::measurement::copy_slice_max_bytes(global.record.desired_modules, text);
  }
  UPD_DEBUG(kTarget, "Updated desired Modules for Measurement");
}

void update_installed_modules(const std::vector<NameVersion>& modules) {
  const auto text = moduleText(modules);
  {
    auto& global = GLOBAL_MEASUREMENT();
    std::lock_guard lock(global.mutex);
    connectors::diag_connector::measurement::copy_slice_max_bytes(global.record.installed_modules, text);
  }
  UPD_DEBUG(kTarget, "Updated Installed Modules for Measurement");
}

void update_last_update_time() { update_last_update_time(std::chrono::system_clock::now()); }

void update_last_update_time(std::chrono::system_clock::time_point now) {
  // system_clock counts UTC, so the stored date and time are UTC.
  const auto days = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day date(days);
  // For 2024-03-15 10:20:30 this gives hours 10, minutes 20 and seconds 30, while date holds 2024,
  // 3 and 15.
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(now - days));
  {
    auto& global = GLOBAL_MEASUREMENT();
    std::lock_guard lock(global.mutex);
    auto& r = global.record;
    r.last_update_year = static_cast<std::uint32_t>(static_cast<int>(date.year()) - 2000);
    r.last_update_month = static_cast<std::uint8_t>(static_cast<unsigned>(date.month()));
    r.last_update_day = static_cast<std::uint8_t>(static_cast<unsigned>(date.day()));
    r.last_update_hour = static_cast<std::uint8_t>(time.hours().count());
    r.last_update_minute = static_cast<std::uint8_t>(time.minutes().count());
    r.last_update_second = static_cast<std::uint8_t>(time.seconds().count());
  }
  UPD_DEBUG(kTarget, "Updated Measurement last update timstamp");
}

Measurement snapshot() {
  auto& global = GLOBAL_MEASUREMENT();
  std::lock_guard lock(global.mutex);
  // Returned by value while the lock is held, so callers never see a record in the middle of an
  // update.
  return global.record;
}

void resetForTesting() {
  auto& global = GLOBAL_MEASUREMENT();
  std::lock_guard lock(global.mutex);
  global.record = Measurement{};
}

}  // namespace updater::diagnostics
