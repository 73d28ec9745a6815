/*
 * Sends diagnostic routine and generic UDS requests through the process runtime and returns a
 * Future for each decoded reply. A routine id picks its service name and instance from a fixed
 * table; the arguments and meta information are encoded with the diag codec, sent by
 * CallAndDecode, and the reply is decoded by the matching decoder. An id not in the table yields a
 * future that already holds ServiceNotAvailable, without any call being made. UDS requests always
 * go to one fixed service key.
 */
#include "ara/com/testing/diagnostic_manager.h"

#include <future>

#include "ac/dm/genericuds/generic_uds_service.h"
#include "ara/com/internal/call.h"
#include "ara/com/internal/diag_codec.h"
#include "ara/com/internal/runtime.h"
#include "wim/services/diag/routine_services.h"

namespace ara::com::testing {

namespace diag = internal::diag;
// The five routine services share one shape, so any of them gives the ids.
using Routine = wim::services::diag::r_0334::RoutineService_ContainerUpdateRoutine;
using Uds = ac::dm::genericuds::GenericUDSService;

// Each entry pairs a routine id with the service name and instance string a request for that id is
// sent to.
const std::vector<RoutineServiceInfo> kRoutineServices = {
    {0x0332, wim::services::diag::r_0332::RoutineService_ClaimRequestRoutine::kServiceName, "332"},
    {0x0333, wim::services::diag::r_0333::RoutineService_SynchronizeWithBackendRoutine::kServiceName, "333"},
    {0x0334, wim::services::diag::r_0334::RoutineService_ContainerUpdateRoutine::kServiceName, "334"},
    {0x0336, wim::services::diag::r_0336::RoutineService_ConnectionAndUploadTest::kServiceName, "336"},
    {0x0338, wim::services::diag::r_0338::RoutineService_RestartAllCorvaneProcesses::kServiceName, "338"},
};

// Linear scan returning a copy of the first matching entry, or nullopt for an id not in the table.
std::optional<RoutineServiceInfo> FindRoutineService(std::uint16_t routineId) {
  for (const auto& info : kRoutineServices) {
    if (info.routineId == routineId) return info;
  }
  return std::nullopt;
}

namespace {
// Every UDS request goes to this one key.
const internal::ServiceKey kUdsKey{std::string(Uds::kServiceName), std::string(kGenericUdsInstance)};
}  // namespace

// Calls are made through the process-wide runtime, so they reach instances offered in this process
// or its remote server.
DiagnosticManager::DiagnosticManager() : host_(internal::Runtime::Get()) {}

template <typename T, typename Decode>
Future<T> DiagnosticManager::SendRoutine(std::uint16_t routineId, std::uint16_t method, internal::Bytes args,
                                         Decode decode) {
  auto info = FindRoutineService(routineId);
  if (!info) {
    // The promise is settled at once, so the returned future is ready without any call.
    std::promise<T> unknown;
    unknown.set_exception(std::make_exception_ptr(ServiceNotAvailable("no routine service for this routine id")));
    return unknown.get_future();
  }
  // The routine service's instance string from the table selects which offered instance receives
  // the call.
  return internal::CallAndDecode<T>(host_, internal::ServiceKey{std::string(info->service), std::string(info->instance)},
                                    method, std::move(args), decode);
}

Future<void> DiagnosticManager::Start(std::uint16_t routineId, std::uint8_t argument, const MetaInfo& meta) {
  // The start argument is encoded together with the meta information; the reply carries nothing to
  // decode.
  return SendRoutine<void>(routineId, Routine::kStart, diag::EncodeStart(meta, argument), diag::DecodeNothing);
}

Future<void> DiagnosticManager::Stop(std::uint16_t routineId, const MetaInfo& meta) {
  return SendRoutine<void>(routineId, Routine::kStop, diag::EncodeMeta(meta), diag::DecodeNothing);
}

Future<std::uint8_t> DiagnosticManager::RequestResults(std::uint16_t routineId, const MetaInfo& meta) {
  // The reply must decode to one byte, the routine's result.
  return SendRoutine<std::uint8_t>(routineId, Routine::kRequestResults, diag::EncodeMeta(meta), diag::DecodeByte);
}

Future<void> DiagnosticManager::Cancel(std::uint16_t routineId, const MetaInfo& meta) {
  return SendRoutine<void>(routineId, Routine::kCancel, diag::EncodeMeta(meta), diag::DecodeNothing);
}

Future<std::vector<std::uint8_t>> DiagnosticManager::HandleMessage(std::uint8_t serviceId,
                                                                   const std::vector<std::uint8_t>& data,
                                                                   const MetaInfo& meta) {
  // The service id and data are sent with the meta information, and the reply is returned as raw
  // bytes.
  return internal::CallAndDecode<std::vector<std::uint8_t>>(host_, kUdsKey, Uds::kHandleMessage,
                                                            diag::EncodeHandleMessage(serviceId, data, meta),
                                                            diag::DecodeBlob);
}

Future<void> DiagnosticManager::CancelUds(const MetaInfo& meta) {
  return internal::CallAndDecode<void>(host_, kUdsKey, Uds::kCancel, diag::EncodeMeta(meta), diag::DecodeNothing);
}

}  // namespace ara::com::testing
