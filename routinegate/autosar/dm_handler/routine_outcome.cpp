#include "dm_handler/routine_outcome.h"

namespace dm_handler {
namespace {

using Answer = RoutineOutcome::Answer;
using Level = RoutineOutcome::Level;

// Statuses of an internal routine answer.
constexpr int kValid = 0;
constexpr int kFailed = 1;
constexpr int kNotAvailable = 2;
constexpr int kTimeOut = 5;
constexpr int kAlreadyStarted = 6;
constexpr int kInvalidData = 7;
constexpr int kNotSupported = 8;
constexpr int kActive = 9;
constexpr int kNotExecuted = 10;
constexpr int kAborted = 11;
constexpr int kExecutionStuck = 12;
constexpr int kFinishedCorrectly = 13;

// Routine status byte: state in the low nibble, result in the high nibble.
constexpr std::uint8_t packStatus(unsigned state, unsigned result) {
  return static_cast<std::uint8_t>((state & 0x0F) | (result & 0x0F) << 4);
}

constexpr RoutineOutcome kTimedOut{Answer::None, 0, Level::Warn,
                                   "Internal Routine request did 0x{:X} timed out, no client response - ignoring",
                                   false};
constexpr RoutineOutcome kGeneralError{Answer::Negative, kNrcGeneralReject, Level::Error, "General Error", true};

constexpr RoutineOutcome negative(std::uint8_t nrc, std::string_view line) {
  return {Answer::Negative, nrc, line.empty() ? Level::None : Level::Warn, line, false};
}

RoutineOutcome startOutcome(int status) {
  switch (status) {
    case kValid:
      return {Answer::Positive, 0, Level::Warn, "SUCCESS for 0x{:X}", false};
    case kFailed:
    case kNotAvailable:
    case kNotSupported:
      return negative(kNrcConditionsNotCorrect, "UNKNOWN for 0x{:X}");
    case kTimeOut:
      return kTimedOut;
    case kAlreadyStarted:
      return negative(kNrcRequestSequenceError, "ALREADY_STARTED for 0x{:X}");
    case kInvalidData:
      return negative(kNrcRequestOutOfRange, "INVALID_DATA for 0x{:X}");
    default:
      return kGeneralError;
  }
}

RoutineOutcome stopOutcome(int status) {
  switch (status) {
    case kValid:
      return {Answer::Positive, 0, Level::Warn, "SUCCESS for 0x{:X}", false};
    case kFailed:
    case kNotAvailable:
    case kNotSupported:
      return negative(kNrcConditionsNotCorrect, "NOT_SUPPORTED for 0x{:X}");
    case kTimeOut:
      return kTimedOut;
    case kNotExecuted:
      return negative(kNrcRequestSequenceError, "NOT_EXECUTED for 0x{:X}");
    default:
      return kGeneralError;
  }
}

RoutineOutcome resultsOutcome(int status) {
  switch (status) {
    case kActive:
      return {Answer::Positive, packStatus(1, 0), Level::Warn, "ACTIVE for 0x{:X}", false};
    case kAborted:
      return {Answer::Positive, packStatus(2, 1), Level::None, {}, false};
    case kExecutionStuck:
      return {Answer::Positive, packStatus(3, 0), Level::Warn, "EXECUTION_STUCK for 0x{:X}", false};
    case kFinishedCorrectly:
      return {Answer::Positive, packStatus(4, 2), Level::None, {}, false};
    case kNotAvailable:
    case kNotSupported:
      return negative(kNrcConditionsNotCorrect, {});
    case kNotExecuted:
      return negative(kNrcRequestSequenceError, {});
    case kTimeOut:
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
