#include "clsdk/vc_api.h"

#include "clsdk/sdk_factory.h"

using fennic::clsdk::AckStatus;
using fennic::clsdk::ConnectionStatus;
using fennic::clsdk::Metadata;
using fennic::clsdk::Options;
using fennic::clsdk::PayloadStatus;
using fennic::clsdk::SDKFactory;
using fennic::clsdk::VehicleConnector;

namespace {

VehicleConnector* connectorOf(VCConnectionHandle handle) { return reinterpret_cast<VehicleConnector*>(handle); }
Options* optionsOf(VCOptionsHandle handle) { return reinterpret_cast<Options*>(handle); }

using Operation = int (VehicleConnector::*)(const std::string&, const std::string&, const std::string&,
                                            const std::string&, const Options&);

// Publication and request differ only in the operation and in what a refused
// argument gives.
int send(VCConnectionHandle handle, Operation operation, int refused, const char* topic, const void* payload,
         int payloadLength, const char* typeUrl, const char* correlationData, VCOptionsHandle options) {
  if (handle == nullptr || topic == nullptr || typeUrl == nullptr || correlationData == nullptr ||
      payloadLength < 0 || (payload == nullptr && payloadLength != 0)) {
    return refused;
  }
  const std::string bytes = payloadLength == 0
                                ? std::string()
                                : std::string(static_cast<const char*>(payload), static_cast<size_t>(payloadLength));
  const Options defaults;
  const Options& chosen = options != nullptr ? *optionsOf(options) : defaults;
  return (connectorOf(handle)->*operation)(topic, bytes, typeUrl, correlationData, chosen);
}

template <typename Add>
bool addOption(VCOptionsHandle options, const char* key, Add add) {
  if (options == nullptr || key == nullptr) return false;
  return add(*optionsOf(options), std::string(key));
}

}  // namespace

extern "C" {

VCConnectionHandle VC_Create(const char* serviceId, const char* configJson) {
  if (serviceId == nullptr || configJson == nullptr) return nullptr;
  return reinterpret_cast<VCConnectionHandle>(SDKFactory::createInstanceRaw(serviceId, configJson));
}

bool VC_Init(VCConnectionHandle handle, VCPayloadCallback payloadCallback, VCAckCallback ackCallback,
             VCConnectionStatusCallback connectionStatusCallback) {
  if (handle == nullptr) return false;
  fennic::clsdk::PayloadCallback onPayload;
  if (payloadCallback != nullptr) {
    onPayload = [handle, payloadCallback](const std::string& topic, PayloadStatus status, const std::string& payload,
                                          const Metadata& metadata) {
      payloadCallback(handle, topic.c_str(), static_cast<int>(status), reinterpret_cast<const uint8_t*>(payload.data()),
                      payload.size(), metadata.typeUrl.c_str(), metadata.correlationData.c_str(),
                      metadata.responseTopic.c_str(), metadata.traceParent.c_str());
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
}

int VC_Connect(VCConnectionHandle handle) {
  return handle == nullptr ? 0 : static_cast<int>(connectorOf(handle)->connect());
}

bool VC_RegisterTopic(VCConnectionHandle handle, const char* topic) {
  return handle != nullptr && topic != nullptr && connectorOf(handle)->registerTopic(topic);
}

bool VC_UnRegisterTopic(VCConnectionHandle handle, const char* topic) {
  return handle != nullptr && topic != nullptr && connectorOf(handle)->unRegisterTopic(topic);
}

int VC_Publish(VCConnectionHandle handle, const char* topic, const void* payload, int payloadLength,
               const char* typeUrl, const char* correlationData, VCOptionsHandle options) {
  return send(handle, &VehicleConnector::publish, 0, topic, payload, payloadLength, typeUrl, correlationData, options);
}

int VC_Request(VCConnectionHandle handle, const char* topic, const void* payload, int payloadLength,
               const char* typeUrl, const char* correlationData, VCOptionsHandle options) {
  return send(handle, &VehicleConnector::request, -1, topic, payload, payloadLength, typeUrl, correlationData,
              options);
}

bool VC_DisConnect(VCConnectionHandle handle) { return handle != nullptr && connectorOf(handle)->disConnect(); }

const char* VC_Version(VCConnectionHandle /*handle*/) { return VehicleConnector::getVersion().c_str(); }

void VC_LogConfig(VCConnectionHandle handle, int enable) {
  if (handle != nullptr) connectorOf(handle)->logConfigure(enable != 0);
}

bool VC_Delete(VCConnectionHandle handle) {
  VehicleConnector* copy = connectorOf(handle);  // only this copy is cleared
  return handle != nullptr && SDKFactory::deleteInstance(copy);
}

VCOptionsHandle VC_Options_Create(void) { return reinterpret_cast<VCOptionsHandle>(new Options()); }

void VC_Options_Delete(VCOptionsHandle options) { delete optionsOf(options); }

bool VC_Options_AddBool(VCOptionsHandle options, const char* key, bool value) {
  return addOption(options, key, [&](Options& o, const std::string& k) { return o.addBoolOption(k, value); });
}

bool VC_Options_AddUInt32(VCOptionsHandle options, const char* key, uint32_t value) {
  return addOption(options, key, [&](Options& o, const std::string& k) { return o.addUInt32Option(k, value); });
}

bool VC_Options_AddUInt64(VCOptionsHandle options, const char* key, uint64_t value) {
  return addOption(options, key, [&](Options& o, const std::string& k) { return o.addUInt64Option(k, value); });
}

bool VC_Options_AddSInt32(VCOptionsHandle options, const char* key, int32_t value) {
  return addOption(options, key, [&](Options& o, const std::string& k) { return o.addSInt32Option(k, value); });
}

bool VC_Options_AddSInt64(VCOptionsHandle options, const char* key, int64_t value) {
  return addOption(options, key, [&](Options& o, const std::string& k) { return o.addSInt64Option(k, value); });
}

bool VC_Options_AddString(VCOptionsHandle options, const char* key, const char* value) {
  if (value == nullptr) return false;
  return addOption(options, key, [&](Options& o, const std::string& k) { return o.addStringOption(k, value); });
}

bool VC_Options_AddBytes(VCOptionsHandle options, const char* key, const void* data, size_t length) {
  if (data == nullptr && length != 0) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  return addOption(options, key, [&](Options& o, const std::string& k) {
    return o.addBytesOption(k, length == 0 ? std::vector<uint8_t>() : std::vector<uint8_t>(bytes, bytes + length));
  });
}

void VC_Options_SetRetainFlag(VCOptionsHandle options, bool retain) {
  if (options != nullptr) optionsOf(options)->setRetainFlag(retain);
}

}  // extern "C"
