// The update-status record behind the diagnostic measurement 0x0369: which
// modules are installed, which the backend prescribes, and when the last
// installation happened. One record per process, guarded by a mutex that is
// held only for plain copies.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace updater::diagnostics {

enum class MeasurementState : std::uint8_t { Zero = 0, One = 1, Two = 2 };
enum class MeasurementCode : std::uint8_t { C0 = 0, C1 = 1, C2 = 2, C3 = 3, C4 = 4, C5 = 5, C6 = 6 };

struct Measurement {
  std::array<std::uint8_t, 120> installed_modules{};
  std::array<std::uint8_t, 120> desired_modules{};
  std::uint32_t reserved_word = 0;
  std::uint8_t reserved_bits = 0;
  std::uint32_t last_update_year = 0;  // year minus 2000
  std::uint8_t last_update_month = 0;
  std::uint8_t last_update_day = 0;
  std::uint8_t last_update_hour = 0;
  std::uint8_t last_update_minute = 0;
  std::uint8_t last_update_second = 0;
  MeasurementState state = MeasurementState::One;
  MeasurementCode code = MeasurementCode::C1;
  std::array<std::uint16_t, 4> reserved_half_words{};

  // The 261-byte payload of the measurement.
  std::vector<std::uint8_t> serialize() const;
};

struct NameVersion {
  std::string_view name;
  std::string_view version;
};

// "(name,version),(name,version)".
std::string moduleText(const std::vector<NameVersion>& modules);

void update_desired_modules(const std::vector<NameVersion>& modules);
void update_installed_modules(const std::vector<NameVersion>& modules);
void update_last_update_time();
void update_last_update_time(std::chrono::system_clock::time_point now);
// A copy of the process's record.
Measurement snapshot();
// Back to a fresh record (for tests).
void resetForTesting();

}  // namespace updater::diagnostics
