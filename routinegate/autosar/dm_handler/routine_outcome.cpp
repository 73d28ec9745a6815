#include "dm_handler/routine_outcome.h"

#include "internaldiagtypes/diag_response.h"

namespace dm_handler {
namespace {

using Answer = RoutineOutcome::Answer;
using Level = RoutineOutcome::Level;

using namespace internaldiagtypes;

constexpr RoutineOutcome kTimedOut{Answer::None, 0, Level::Warn,
                                   "Internal Routine request did 0x{:X} timed out, no client response - ignoring",
                                   false};
constexpr RoutineOutcome kGeneralError{Answer::Negative, kNrcGeneralReject, Level::Error, "General Error", true};

constexpr RoutineOutcome negative(std::uint8_t nrc, std::string_view line) {
  return {Answer::Negative, nrc, line.empty() ? Level::None : Level::Warn, line, false};
}

RoutineOutcome startOutcome(int status) {
  switch (status) {
    case VALID:
      return {Answer::Positive, 0, Level::Warn, "SUCCESS for 0x{:X}", false};
    case FAILED:
    case NOT_AVAILABLE:
    case NOT_SUPPORTED:
      return negative(kNrcConditionsNotCorrect, "UNKNOWN for 0x{:X}");
    case TIME_OUT:
      return kTimedOut;
    case ALREADY_STARTED:
      return negative(kNrcRequestSequenceError, "ALREADY_STARTED for 0x{:X}");
    case INVALID_DATA:
      return negative(kNrcRequestOutOfRange, "INVALID_DATA for 0x{:X}");
    default:
      return kGeneralError;
  }
}

RoutineOutcome stopOutcome(int status) {
  switch (status) {
    case VALID:
      return {Answer::Positive, 0, Level::Warn, "SUCCESS for 0x{:X}", false};
    case FAILED:
    case NOT_AVAILABLE:
    case NOT_SUPPORTED:
      return negative(kNrcConditionsNotCorrect, "NOT_SUPPORTED for 0x{:X}");
    case TIME_OUT:
      return kTimedOut;
    case NOT_EXECUTED:
      return negative(kNrcRequestSequenceError, "NOT_EXECUTED for 0x{:X}");
    default:
      return kGeneralError;
  }
}

RoutineOutcome resultsOutcome(int status) {
  switch (status) {
    case ACTIVE:
      return {Answer::Positive, packRoutineStatus(1, 0), Level::Warn, "ACTIVE for 0x{:X}", false};
    case ABORTED:
      return {Answer::Positive, packRoutineStatus(2, 1), Level::None, {}, false};
    case EXECUTION_STUCK:
      return {Answer::Positive, packRoutineStatus(3, 0), Level::Warn, "EXECUTION_STUCK for 0x{:X}", false};
    case FINISHED_CORRECTLY:
      return {Answer::Positive, packRoutineStatus(4, 2), Level::None, {}, false};
    case NOT_AVAILABLE:
    case NOT_SUPPORTED:
      return negative(kNrcConditionsNotCorrect, {});
    case NOT_EXECUTED:
      return negative(kNrcRequestSequenceError, {});
    case TIME_OUT:
      return kTimedOut;
    default:
      return kGeneralError;
  }
}

}  // namespace

RoutineOutcome routineOutcome(RoutineMethod method, int status) {
  switch (method) {
    case RoutineMethod::Start:
      return startOutcome(status);
    case RoutineMethod::Stop:
      return stopOutcome(status);
    case RoutineMethod::RequestResults:
      break;
  }
  return resultsOutcome(status);
}

std::array<std::uint8_t, 3> negativeResponseBytes(RoutineMethod method, std::uint8_t nrc) {
  std::array<std::uint8_t, 3> bytes{0xFF, 0xFF, 0xFF};
  switch (method) {
    case RoutineMethod::RequestResults:
      bytes[0] = nrc;
      break;
    case RoutineMethod::Start:
      bytes[1] = nrc;
      break;
    case RoutineMethod::Stop:
      bytes[2] = nrc;
      break;
  }
  return bytes;
}

}  // namespace dm_handler
