// Plays the platform's diagnostic manager: calls the routine services and the
// generic UDS service that a program offers, in this process or, through a
// remote host, in another one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ara/com/internal/service_host.h"
#include "ara/com/types.h"

namespace ara::com::testing {

struct RoutineServiceInfo {
  std::uint16_t routineId;
  std::string_view service;
  std::string_view instance;
};

// The routine services the diagnostic manager knows, by routine id.
extern const std::vector<RoutineServiceInfo> kRoutineServices;
std::optional<RoutineServiceInfo> FindRoutineService(std::uint16_t routineId);

inline constexpr std::string_view kGenericUdsInstance = "2";

class DiagnosticManager {
 public:
  // Calls through the process's runtime.
  DiagnosticManager();
  explicit DiagnosticManager(internal::ServiceHost& host) : host_(host) {}

  // Routine services by routine id (0x0332 ...). An unknown routine id gives
  // a future holding ServiceNotAvailable. A negative answer arrives as the
  // service's UDSServiceFailed (through a remote host: as ApplicationError
  // with the same text, code and data).
  Future<void> Start(std::uint16_t routineId, std::uint8_t argument, const MetaInfo& meta = {});
  Future<void> Stop(std::uint16_t routineId, const MetaInfo& meta = {});
  Future<std::uint8_t> RequestResults(std::uint16_t routineId, const MetaInfo& meta = {});
  Future<void> Cancel(std::uint16_t routineId, const MetaInfo& meta = {});

  // The generic UDS service; the answer is the positive answer's data.
  Future<std::vector<std::uint8_t>> HandleMessage(std::uint8_t serviceId, const std::vector<std::uint8_t>& data,
                                                  const MetaInfo& meta = {});
  Future<void> CancelUds(const MetaInfo& meta = {});

 private:
  template <typename T, typename Decode>
  Future<T> SendRoutine(std::uint16_t routineId, std::uint16_t method, internal::Bytes args, Decode decode);

  internal::ServiceHost& host_;
};

}  // namespace ara::com::testing
