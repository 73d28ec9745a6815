/*
 * Decides what a routine call of the diagnostic manager answers, and how it is logged, from the
 * method and the status that the modules' side gave. Each method has a constexpr table of rows.
 * routineOutcome searches the method's table for the status, and any status the table lacks yields
 * kGeneralError. negativeResponseBytes then builds the three data bytes of a refusal: for example,
 * Start with 0x22 gives {0xFF, 0x22, 0xFF}.
 */
#include "routinegate/autosar/dm_handler/routine_outcome.h"

#include <algorithm>
#include <span>

#include "routinegate/core/internaldiagtypes/diag_response.h"

namespace dm_handler {
namespace {

using namespace internaldiagtypes;
using Answer = RoutineOutcome::Answer;
using Level = RoutineOutcome::Level;

// One table entry. Lookup compares `status` by equality, so if a status were listed twice only the
// first row would count.
struct Row {
  int status;
  RoutineOutcome outcome;
};

// A log line is written at Warn only when a text is given; with an empty text the level is None
// and nothing is logged, as for ABORTED below. Rows built here never set generalError.
constexpr RoutineOutcome positive(std::uint8_t statusByte, std::string_view line) {
  return {Answer::Positive, statusByte, line.empty() ? Level::None : Level::Warn, line, false};
}
constexpr RoutineOutcome negative(std::uint8_t nrc, std::string_view line) {
  return {Answer::Negative, nrc, line.empty() ? Level::None : Level::Warn, line, false};
}

// The module did not answer in time: the call stays unanswered.
constexpr Row kTimedOut{TIME_OUT,
                        {Answer::None, 0, Level::Warn,
                         "Internal Routine request did 0x{:X} timed out, no client response - ignoring", false}};
// Whatever a method's table does not list.
constexpr RoutineOutcome kGeneralError{Answer::Negative, kNrcGeneralReject, Level::Error, "General Error", true};

// FAILED, NOT_AVAILABLE and NOT_SUPPORTED all refuse with conditions-not-correct and share one log
// text.
constexpr Row kStartRows[] = {
    {VALID, positive(0, "SUCCESS for 0x{:X}")},
    {FAILED, negative(kNrcConditionsNotCorrect, "UNKNOWN for 0x{:X}")},
    {NOT_AVAILABLE, negative(kNrcConditionsNotCorrect, "UNKNOWN for 0x{:X}")},
    {NOT_SUPPORTED, negative(kNrcConditionsNotCorrect, "UNKNOWN for 0x{:X}")},
    kTimedOut,
    {ALREADY_STARTED, negative(kNrcRequestSequenceError, "ALREADY_STARTED for 0x{:X}")},
    {INVALID_DATA, negative(kNrcRequestOutOfRange, "INVALID_DATA for 0x{:X}")},
};

// Unlike Start, this table has no ALREADY_STARTED or INVALID_DATA row, so those statuses end in
// kGeneralError for Stop.
constexpr Row kStopRows[] = {
    {VALID, positive(0, "SUCCESS for 0x{:X}")},
    {FAILED, negative(kNrcConditionsNotCorrect, "NOT_SUPPORTED for 0x{:X}")},
    {NOT_AVAILABLE, negative(kNrcConditionsNotCorrect, "NOT_SUPPORTED for 0x{:X}")},
    {NOT_SUPPORTED, negative(kNrcConditionsNotCorrect, "NOT_SUPPORTED for 0x{:X}")},
    kTimedOut,
    {NOT_EXECUTED, negative(kNrcRequestSequenceError, "NOT_EXECUTED for 0x{:X}")},
};

// Positive results carry the routine status byte, the state in the low
// nibble and the result in the high one: active (1, 0), aborted (2, 1),
// execution stuck (3, 0), finished correctly (4, 2).
constexpr Row kRequestResultsRows[] = {
    {ACTIVE, positive(0x01, "ACTIVE for 0x{:X}")},
    {ABORTED, positive(0x12, {})},
    {EXECUTION_STUCK, positive(0x03, "EXECUTION_STUCK for 0x{:X}")},
    {FINISHED_CORRECTLY, positive(0x24, {})},
    {NOT_AVAILABLE, negative(kNrcConditionsNotCorrect, {})},
    {NOT_SUPPORTED, negative(kNrcConditionsNotCorrect, {})},
    {NOT_EXECUTED, negative(kNrcRequestSequenceError, {})},
    kTimedOut,
};

// The switch has no default: RequestResults, and any value outside the three enumerators, falls
// through to the RequestResults table.
std::span<const Row> rowsOf(RoutineMethod method) {
  switch (method) {
    case RoutineMethod::Start:
      return kStartRows;
    case RoutineMethod::Stop:
      return kStopRows;
    case RoutineMethod::RequestResults:
      break;
  }
  return kRequestResultsRows;
}

}  // namespace

// Example: RequestResults with ABORTED finds its row and answers positively with status byte 0x12
// and no log line. Start with NOT_EXECUTED finds no row and gets a negative answer with 0x10, an
// Error-level "General Error" and generalError set.
RoutineOutcome routineOutcome(RoutineMethod method, int status) {
  const auto rows = rowsOf(method);
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.status == status; });
  return row == rows.end() ? kGeneralError : row->outcome;
}

// Only the failed method's byte carries the NRC. A method value outside the enum leaves all three
// bytes at 0xFF.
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
