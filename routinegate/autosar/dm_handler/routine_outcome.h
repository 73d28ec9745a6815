// What a routine call of the diagnostic manager answers, given the status with
// which the modules' side answered the internal routine request.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace dm_handler {

enum class RoutineMethod { Start, Stop, RequestResults };

// UDS negative response codes that the routine services give.
inline constexpr std::uint8_t kNrcGeneralReject = 0x10;
inline constexpr std::uint8_t kNrcConditionsNotCorrect = 0x22;
inline constexpr std::uint8_t kNrcRequestSequenceError = 0x24;
inline constexpr std::uint8_t kNrcRequestOutOfRange = 0x31;

struct RoutineOutcome {
  enum class Answer {
    Positive,  // value set; for RequestResults `code` is the packed status byte
    Negative,  // UDSServiceFailed with `code` as the NRC
    None,      // the call is left unanswered (the module did not answer in time)
  };
  enum class Level { None, Warn, Error };

  Answer answer;
  std::uint8_t code;
  Level level;
  // Log line; "{:X}" takes the routine id. Empty when nothing is logged.
  std::string_view line;
  // The outcome is a general error, which the error registry keeps active.
  bool generalError;
};

RoutineOutcome routineOutcome(RoutineMethod method, int status);

// Data bytes of a routine service's UDSServiceFailed: the NRC sits in the
// byte of the failed method (RequestResults, Start, Stop), 0xFF in the others.
std::array<std::uint8_t, 3> negativeResponseBytes(RoutineMethod method, std::uint8_t nrc);

}  // namespace dm_handler
