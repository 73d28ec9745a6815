// Helpers shared by the AUTOSAR side's tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <ara/com/application_error.h>
#include <ara/com/internal/runtime.h>
#include <ara/log/logging.h>

#include "routinegate/core/logging/component_logger.h"
#include "testing/eventually.h"

namespace autosar_test {

// Debug lines are part of what the tests check.
inline void logEverything() {
  static logging::ComponentLogger logger("PlatfConn");
  std::string word = "verbose";
  logger.setLogLevel(word);
}

// How a call of the diagnostic manager ended.
struct CallEnd {
  enum Kind { Value, NegativeAnswer, BrokenPromise, OtherError } kind;
  std::vector<std::uint8_t> data;  // NRC bytes of a negative answer
  std::string text;                // the error's text
  int code = 0;                    // the application error's code
};

template <typename Future>
CallEnd endOf(Future& future) {
  try {
    future.get();
    return {CallEnd::Value, {}, {}};
  } catch (const ac::com::cpp_binding::Application_error_exception& e) {
    return {CallEnd::NegativeAnswer, e.serialize(), e.what(), e.error_code()};
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) {
      return {CallEnd::BrokenPromise, {}, e.what()};
    }
    return {CallEnd::OtherError, {}, e.what()};
  } catch (const std::exception& e) {
    return {CallEnd::OtherError, {}, e.what()};
  }
}

// Waits for a call's end and keeps its value, if it has one and one is asked for.
template <typename T>
CallEnd endOf(std::future<T> future, T* value) {
  auto shared = future.share();
  CallEnd end = endOf(shared);
  if (end.kind == CallEnd::Value && value != nullptr) {
    *value = shared.get();
  }
  return end;
}

// Waits until the runtime's workers have taken up every task queued so far.
// A notification still queued when the process ends would be dropped together
// with the search that it keeps alive, which the leak checker reports.
inline void drainRuntime() {
  std::promise<void> reached;
  std::future<void> barrier = reached.get_future();
  ara::com::internal::Runtime::Get().Post([&reached] { reached.set_value(); });
  barrier.wait_for(std::chrono::seconds(2));
}

using edge_testing::eventually;

// The number of captured records whose text contains the given text.
inline int countLines(const ara::log::testing::CaptureRecords& capture, const std::string& text) {
  int n = 0;
  for (const auto& record : capture.Records()) {
    n += record.text.find(text) != std::string::npos ? 1 : 0;
  }
  return n;
}

}  // namespace autosar_test
