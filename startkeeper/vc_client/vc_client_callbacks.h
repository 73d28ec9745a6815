#pragma once

#include <string>

#include <clsdk/metadata.h>
#include <clsdk/status.h>

namespace kx_corVane {

// What the SDK's network thread calls on the vehicle connector client.
class ICorvaneVCClientCallbacks {
 public:
  virtual ~ICorvaneVCClientCallbacks() = default;
  virtual void onPayloadReceived(const std::string& topic, fennic::clsdk::PayloadStatus status,
                                 const std::string& payload, const fennic::clsdk::Metadata& metadata) = 0;
  virtual void onAckReceived(const std::string& topic, fennic::clsdk::AckStatus status, int msgId) = 0;
  virtual void onConnectionStatusChanged(fennic::clsdk::ConnectionStatus status) = 0;
};

}  // namespace kx_corVane
