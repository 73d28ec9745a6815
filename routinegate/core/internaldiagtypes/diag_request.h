// Work that routinegate's gRPC side and AUTOSAR side hand each other. The
// side that needs the answer creates the request in shared ownership, gives
// the other side a weak pointer and waits until the deadline, at most one
// second ahead; the other side answers at most once.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <utility>

#include "routinegate/core/internaldiagtypes/diag_response.h"

namespace internaldiagtypes {

enum RoutineRequestType : int { Start = 0, Stop = 1, RequestResults = 2 };
enum DtcRequestType : int { Set = 0, Clear = 1 };

// Nanoseconds since the epoch of the system clock, as deadlines are given.
inline std::int64_t systemNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline constexpr std::int64_t kMaxWaitNs = 1'000'000'000;

// What is left until a deadline, between zero and one second. Waits are made
// for this long on the steady clock, so a step of the wall clock during the
// wait cannot stretch it.
inline std::chrono::nanoseconds remainingUntil(std::int64_t deadlineNs) {
  return std::chrono::nanoseconds(std::clamp<std::int64_t>(deadlineNs - systemNowNs(), 0, kMaxWaitNs));
}

template <typename T>
class DiagRequest {
 public:
  virtual ~DiagRequest() = default;
  DiagRequest(const DiagRequest&) = delete;
  DiagRequest& operator=(const DiagRequest&) = delete;

  // Throws std::future_error when the request was answered already; the
  // first answer stays.
  void setResponse(const std::shared_ptr<T>& response) { answer_.set_value(response); }

  // The answer, or a TIME_OUT answer of this request's id once the deadline
  // has passed (see remainingUntil). Callable once (std::future_error on a
  // second call).
  std::shared_ptr<T> waitForResponse() {
    std::future<std::shared_ptr<T>> future = answer_.get_future();
    // An answer already there is ready at once, also when the deadline has
    // passed and nothing is left to wait.
    if (future.wait_for(remainingUntil(deadline)) == std::future_status::ready) {
      return future.get();
    }
    return std::make_shared<T>(id, static_cast<int>(TIME_OUT));
  }

  std::int64_t getDeadline() const { return deadline; }

  const std::uint64_t id;
  const std::uint64_t requestNumber;

 protected:
  DiagRequest(std::uint64_t requestId, std::int64_t deadlineNs)
      : id(requestId), requestNumber(++counter_), deadline(effectiveDeadline(deadlineNs)) {}

 private:
  static std::int64_t effectiveDeadline(std::int64_t given) {
    const std::int64_t now = systemNowNs();
    if (given == 0 || given - now > kMaxWaitNs) {
      return now + kMaxWaitNs;
    }
    return given;
  }

  // One counter per kind: every kind has its own response class.
  inline static std::atomic<std::uint64_t> counter_{0};

  std::promise<std::shared_ptr<T>> answer_;

 public:
  const std::int64_t deadline;
};

class RoutineRequest : public DiagRequest<RoutineResponse> {
 public:
  // Start carries the start bytes; Stop and RequestResults have none.
  RoutineRequest(std::uint64_t routineId, int routineType, Bytes startBytes = {}, std::int64_t deadlineNs = 0)
      : DiagRequest(routineId, deadlineNs), type(routineType), payload(std::move(startBytes)) {}

  const int type;
  const Bytes payload;
};

class MeasurementRequest : public DiagRequest<MeasurementResponse> {
 public:
  explicit MeasurementRequest(std::uint64_t requestId, std::int64_t deadlineNs = 0) : DiagRequest(requestId, deadlineNs) {}
};

class AdaptationRequest : public DiagRequest<AdaptationResponse> {
 public:
  explicit AdaptationRequest(std::uint64_t requestId, std::int64_t deadlineNs = 0) : DiagRequest(requestId, deadlineNs) {}
};

class CodingRequest : public DiagRequest<CodingResponse> {
 public:
  explicit CodingRequest(std::uint64_t requestId, std::int64_t deadlineNs = 0) : DiagRequest(requestId, deadlineNs) {}
};

class DtcRequest : public DiagRequest<DtcResponse> {
 public:
  DtcRequest(std::uint64_t requestId, int dtcType, std::int64_t deadlineNs = 0)
      : DiagRequest(requestId, deadlineNs), type(dtcType) {}

  const int type;
};

}  // namespace internaldiagtypes
