/*
 * Adapts the C++ connection API to C. A handle is simply the address of a VehicleConnector or
 * Options object, reinterpreted. Each entry point rejects null pointers first and runs its work
 * inside guarded, so that no exception reaches the C caller; a failure is logged and answered with
 * that function's refusal value. VC_Init wraps each C callback in a lambda that carries the handle
 * and passes the strings as C pointers. send holds the argument checks and copies shared by
 * publish and request, and addOption does the same for the option adders. Every copy of a caller's
 * string goes through the allocation seam, so any single copy can be made to fail on demand.
 */
#include "clsdk/vc_api.h"

#include <exception>
#include <type_traits>

#include "clsdk/sdk_factory.h"
#include "sdk/src/connector/allocation_seam.h"
#include "sdk/src/logging/sdk_log.h"

using fennic::clsdk::AckStatus;
using fennic::clsdk::ConnectionStatus;
using fennic::clsdk::Metadata;
using fennic::clsdk::Options;
using fennic::clsdk::PayloadStatus;
using fennic::clsdk::SDKFactory;
using fennic::clsdk::VehicleConnector;

namespace {

// Only a handle returned by VC_Create and not yet deleted may be passed; the cast restores the
// object pointer and nothing beyond the null checks verifies it.
VehicleConnector* connectorOf(VCConnectionHandle handle) { return reinterpret_cast<VehicleConnector*>(handle); }
Options* optionsOf(VCOptionsHandle handle) { return reinterpret_cast<Options*>(handle); }

// Every copy of a caller's C string goes through here; it may throw
// std::bad_alloc like any string copy.
std::string text(const char* value) {
  // Throws std::bad_alloc once when the TextCopy point is armed, which exercises the same guarded
  // path as a real out-of-memory failure.
  fennic::clsdk::seam::allocationPoint(fennic::clsdk::seam::AllocationPoint::TextCopy);
  // Constructing from a null pointer is undefined, so every caller checks for null before calling
  // text.
  return std::string(value);
}

// This runs inside guarded's catch handlers, and guarded is noexcept; a throw escaping from here
// would end the process.
void reportFailure(const char* function, const char* what) noexcept {
  try {
    fennic::clsdk::logging::Log(fennic::clsdk::logging::LogLevel::Error)
        << function << " failed: " << what << "; answered as for an invalid argument";
  } catch (...) {
    // Out of memory even for the line: the caller still gets its answer.
  }
}

// An exception through a C function ends the caller's process, so none may
// leave one: a failed call answers as for an invalid argument.
template <typename Call, typename Result = std::invoke_result_t<Call>>
Result guarded(const char* function, Result refused, Call call) noexcept {
  // Result defaults to whatever call returns, so refused must have that type: VC_Connect passes 0
  // and receives an int.
  try {
    return call();
  } catch (const std::exception& error) {
    // std::exception is caught first so that its what() text reaches the log; anything else is
    // reported without detail.
    reportFailure(function, error.what());
  } catch (...) {
    reportFailure(function, "unknown exception");
  }
  // Reached only after one of the handlers has logged the failure.
  return refused;
}

// Lets void work reuse the value-returning guarded by wrapping it in a lambda that returns true;
// the result and the refusal are both discarded.
template <typename Call>
void guarded(const char* function, Call call) noexcept {
  guarded(function, true, [&] {
    call();
    return true;
  });
}

using Operation = int (VehicleConnector::*)(const std::string&, const std::string&, const std::string&,
                                            const std::string&, const Options&);

// Publication and request differ only in the operation and in what a refused
// argument gives.
int send(VCConnectionHandle handle, Operation operation, int refused, const char* topic, const void* payload,
         int payloadLength, const char* typeUrl, const char* correlationData, VCOptionsHandle options) {
  // A refused argument gives 0 for publish and -1 for request. A negative length is refused, and a
  // null payload is accepted only with length 0.
  if (handle == nullptr || topic == nullptr || typeUrl == nullptr || correlationData == nullptr ||
      payloadLength < 0 || (payload == nullptr && payloadLength != 0)) {
    return refused;
  }
  // Length 0 never reads from payload, so a null payload with length 0 is sent as an empty
  // payload.
  const std::string bytes = payloadLength == 0
                                ? std::string()
                                : std::string(static_cast<const char*>(payload), static_cast<size_t>(payloadLength));
  // This default object outlives the call below, so the reference chosen stays valid whichever
  // branch is taken.
  const Options defaults;
  const Options& chosen = options != nullptr ? *optionsOf(options) : defaults;
  // The member pointer dispatches virtually to publish or request. The Options object is passed by
  // reference and is not copied.
  return (connectorOf(handle)->*operation)(text(topic), bytes, text(typeUrl), text(correlationData), chosen);
}

template <typename Add>
bool addOption(VCOptionsHandle options, const char* key, Add add) {
  // Checked before key is copied, so a null key never reaches text.
  if (options == nullptr || key == nullptr) return false;
  return add(*optionsOf(options), text(key));
}

}  // namespace

extern "C" {

VCConnectionHandle VC_Create(const char* serviceId, const char* configJson) {
  // These null checks cannot throw, so they run outside guarded.
  if (serviceId == nullptr || configJson == nullptr) return nullptr;
  // The factory releases an instance again should anything fail after it
  // registered it.
  return guarded("VC_Create", VCConnectionHandle{}, [&] {
    // The factory returns null on a refusal, and the cast turns that into a null handle.
    return reinterpret_cast<VCConnectionHandle>(SDKFactory::createInstanceRaw(text(serviceId), text(configJson)));
  });
}

bool VC_Init(VCConnectionHandle handle, VCPayloadCallback payloadCallback, VCAckCallback ackCallback,
             VCConnectionStatusCallback connectionStatusCallback) {
  if (handle == nullptr) return false;
  return guarded("VC_Init", false, [&] {
    // A null C callback leaves its std::function empty, which the connector treats as no callback.
    fennic::clsdk::PayloadCallback onPayload;
    if (payloadCallback != nullptr) {
      // The handle is captured by value, so the C callback always receives the handle this
      // connection was created with.
      onPayload = [handle, payloadCallback](const std::string& topic, PayloadStatus status,
                                            const std::string& payload, const Metadata& metadata) {
        // The payload may contain zero bytes, so its length goes out separately. The c_str
        // pointers point into strings that live only for this call. Each status enum becomes the
        // number listed in vc_api.h.
        payloadCallback(handle, topic.c_str(), static_cast<int>(status),
                        reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), metadata.typeUrl.c_str(),
                        metadata.correlationData.c_str(), metadata.responseTopic.c_str(),
                        metadata.traceParent.c_str());
      };
    }
    fennic::clsdk::AckCallback onAck;
    if (ackCallback != nullptr) {
      onAck = [handle, ackCallback](const std::string& topic, AckStatus status, int msgId) {
        ackCallback(handle, topic.c_str(), static_cast<int>(status), msgId);
      };
    }
    fennic::clsdk::ConnectionStatusCallback onStatus;
    if (connectionStatusCallback != nullptr) {
      onStatus = [handle, connectionStatusCallback](ConnectionStatus status) {
        connectionStatusCallback(handle, static_cast<int>(status));
      };
    }
    return connectorOf(handle)->init(std::move(onPayload), std::move(onAck), std::move(onStatus));
  });
}

int VC_Connect(VCConnectionHandle handle) {
  // 0 is ConnectionStatus::Error.
  if (handle == nullptr) return 0;
  return guarded("VC_Connect", 0, [&] { return static_cast<int>(connectorOf(handle)->connect()); });
}

bool VC_RegisterTopic(VCConnectionHandle handle, const char* topic) {
  if (handle == nullptr || topic == nullptr) return false;
  // The topic is copied inside guarded, so a failed copy answers false.
  return guarded("VC_RegisterTopic", false, [&] { return connectorOf(handle)->registerTopic(text(topic)); });
}

bool VC_UnRegisterTopic(VCConnectionHandle handle, const char* topic) {
  if (handle == nullptr || topic == nullptr) return false;
  return guarded("VC_UnRegisterTopic", false, [&] { return connectorOf(handle)->unRegisterTopic(text(topic)); });
}

int VC_Publish(VCConnectionHandle handle, const char* topic, const void* payload, int payloadLength,
               const char* typeUrl, const char* correlationData, VCOptionsHandle options) {
  // The refusal 0 here matches the refused value that send uses for publish, so a null argument
  // and an exception give the same answer.
  return guarded("VC_Publish", 0, [&] {
    return send(handle, &VehicleConnector::publish, 0, topic, payload, payloadLength, typeUrl, correlationData,
                options);
  });
}

int VC_Request(VCConnectionHandle handle, const char* topic, const void* payload, int payloadLength,
               const char* typeUrl, const char* correlationData, VCOptionsHandle options) {
  // For a request, a refused argument and an exception both answer -1.
  return guarded("VC_Request", -1, [&] {
    return send(handle, &VehicleConnector::request, -1, topic, payload, payloadLength, typeUrl, correlationData,
                options);
  });
}

bool VC_DisConnect(VCConnectionHandle handle) {
  if (handle == nullptr) return false;
  return guarded("VC_DisConnect", false, [&] { return connectorOf(handle)->disConnect(); });
}

// The version is a constant built into the library; reading it cannot fail.
const char* VC_Version(VCConnectionHandle /*handle*/) { return VehicleConnector::getVersion().c_str(); }

void VC_LogConfig(VCConnectionHandle handle, int enable) {
  if (handle == nullptr) return;
  // Any non-zero value enables logging; for example, 2 counts as true.
  guarded("VC_LogConfig", [&] { connectorOf(handle)->logConfigure(enable != 0); });
}

bool VC_Delete(VCConnectionHandle handle) {
  if (handle == nullptr) return false;
  return guarded("VC_Delete", false, [&] {
    // deleteInstance takes its argument by reference and nulls it on success. Only this local
    // pointer is nulled; the caller's handle keeps its old value and must not be used after true.
    VehicleConnector* copy = connectorOf(handle);  // only this copy is cleared
    return SDKFactory::deleteInstance(copy);
  });
}

VCOptionsHandle VC_Options_Create(void) {
  // If new throws std::bad_alloc, the caller receives a null handle.
  return guarded("VC_Options_Create", VCOptionsHandle{}, [] { return reinterpret_cast<VCOptionsHandle>(new Options()); });
}

// A destructor does not throw.
void VC_Options_Delete(VCOptionsHandle options) { delete optionsOf(options); }

bool VC_Options_AddBool(VCOptionsHandle options, const char* key, bool value) {
  return guarded("VC_Options_AddBool", false, [&] {
    // The adder lambda captures value by reference and runs inside addOption, only after the null
    // checks there have passed.
    return addOption(options, key, [&](Options& o, const std::string& k) { return o.addBoolOption(k, value); });
  });
}

bool VC_Options_AddUInt32(VCOptionsHandle options, const char* key, uint32_t value) {
  return guarded("VC_Options_AddUInt32", false, [&] {
    return addOption(options, key, [&](Options& o, const std::string& k) { return o.addUInt32Option(k, value); });
  });
}

bool VC_Options_AddUInt64(VCOptionsHandle options, const char* key, uint64_t value) {
  return guarded("VC_Options_AddUInt64", false, [&] {
    return addOption(options, key, [&](Options& o, const std::string& k) { return o.addUInt64Option(k, value); });
  });
}

bool VC_Options_AddSInt32(VCOptionsHandle options, const char* key, int32_t value) {
  return guarded("VC_Options_AddSInt32", false, [&] {
    return addOption(options, key, [&](Options& o, const std::string& k) { return o.addSInt32Option(k, value); });
  });
}

bool VC_Options_AddSInt64(VCOptionsHandle options, const char* key, int64_t value) {
  return guarded("VC_Options_AddSInt64", false, [&] {
    return addOption(options, key, [&](Options& o, const std::string& k) { return o.addSInt64Option(k, value); });
  });
}

bool VC_Options_AddString(VCOptionsHandle options, const char* key, const char* value) {
  // addOption checks only options and key, so a null value is refused here instead.
  if (value == nullptr) return false;
  return guarded("VC_Options_AddString", false, [&] {
    return addOption(options, key,
                     [&](Options& o, const std::string& k) { return o.addStringOption(k, text(value)); });
  });
}

bool VC_Options_AddBytes(VCOptionsHandle options, const char* key, const void* data, size_t length) {
  // A null data pointer with length 0 is accepted and stored as an empty bytes option.
  if (data == nullptr && length != 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return guarded("VC_Options_AddBytes", false, [&] {
    return addOption(options, key, [&](Options& o, const std::string& k) {
      // Length 0 never reads through bytes; otherwise exactly length bytes are copied.
      return o.addBytesOption(k, length == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + length));
    });
  });
}

// Sets a flag: nothing here can throw.
void VC_Options_SetRetainFlag(VCOptionsHandle options, bool retain) {
  // A null options handle is ignored without any report.
  if (options != nullptr) optionsOf(options)->setRetainFlag(retain);
}

}  // extern "C"
