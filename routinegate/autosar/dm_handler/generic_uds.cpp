// The generic UDS service: ReadDataByIdentifier, every data identifier read
// from the modules except routinegate's own status.
#include "routinegate/autosar/dm_handler/dm_handler.h"
#include "routinegate/core/internaldiagtypes/diag_request.h"

namespace dm_handler {
namespace {

using ac::dm::genericuds::GenericUDSService;

constexpr std::uint8_t kReadDataByIdentifier = 0x22;
constexpr std::uint8_t kNrcServiceNotSupported = 0x11;
constexpr std::uint8_t kNrcIncorrectMessageLength = 0x13;

void refuse(ara::com::Promise<GenericUDSService::HandleMessage::Output>& promise, std::uint8_t nrc) {
  promise.set_exception(std::make_exception_ptr(GenericUDSService::UDSServiceFailed(nrc)));
}

}  // namespace

void DmHandler::cancelHandler(const ara::com::MetaInfo& /*meta*/, ara::com::Promise<void>& promise) {
  // Reads end by themselves within a second per data identifier; there is
  // nothing to cancel.
  promise.set_value();
}

void DmHandler::handleMessageHandler(std::uint8_t serviceId, const std::vector<std::uint8_t>& data,
                                     const ara::com::MetaInfo& /*meta*/, ara::com::Promise<UdsOutput>& promise) {
  log_->info("received SID is 0x{:X}", serviceId);
  errors_.clearError(state_manager::KORU_DM_GENERAL_ERROR);

  platform_connector::IPlatformConnectorCallback* callback = callback_.load();
  if (callback == nullptr) {
    log_->error("callbacks is not set");
    refuse(promise, kNrcGeneralReject);
    return;
  }
  if (serviceId != kReadDataByIdentifier) {
    log_->error("SID incorrect");
    refuse(promise, kNrcServiceNotSupported);
    return;
  }
  if (data.empty() || data.size() % 2 != 0) {
    log_->error("Size incorrect");
    refuse(promise, kNrcIncorrectMessageLength);
    return;
  }

  std::vector<std::uint8_t> answer;
  for (std::size_t i = 0; i < data.size(); i += 2) {
    // The diagnostic manager hands the identifier over low byte first.
    const std::uint64_t did = data[i] | static_cast<std::uint64_t>(data[i + 1]) << 8;
    if (!readDidInto(*callback, did, &data[i], answer)) {
      log_->error("General Error");
      refuse(promise, kNrcGeneralReject);
      errors_.setError(state_manager::KORU_DM_GENERAL_ERROR);
      return;
    }
  }
  if (answer.empty()) {
    log_->warn("No reponse set");
    refuse(promise, kNrcRequestOutOfRange);
    return;
  }
  promise.set_value(UdsOutput{std::move(answer)});
}

bool DmHandler::readDidInto(platform_connector::IPlatformConnectorCallback& callback, std::uint64_t did,
                            const std::uint8_t* didBytes, std::vector<std::uint8_t>& answer) {
  int status = internaldiagtypes::VALID;
  std::vector<std::uint8_t> payload;
  if (did == kInternalDid) {
    payload = readInternalDid(did);
  } else {
    // One identifier at a time: the next is asked only once this one has
    // its answer or its deadline has passed.
    auto request = std::make_shared<internaldiagtypes::MeasurementRequest>(did);
    callback.onMeasurementRequest(request);
    auto response = request->waitForResponse();
    status = response->status;
    payload = response->payload;
  }

  switch (status) {
    case internaldiagtypes::VALID:
      answer.insert(answer.end(), didBytes, didBytes + 2);
      answer.insert(answer.end(), payload.begin(), payload.end());
      return true;
    case internaldiagtypes::FAILED:
      log_->warn("FAILED for 0x{:X}", did);
      return true;
    case internaldiagtypes::NOT_AVAILABLE:
      log_->warn("UNKNOWN for 0x{:X}", did);
      return true;
    case internaldiagtypes::TIME_OUT:
      log_->warn("TIME_OUT for 0x{:X}", did);
      return true;
    default:
      return false;
  }
}

}  // namespace dm_handler
