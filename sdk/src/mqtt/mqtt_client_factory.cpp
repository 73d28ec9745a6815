#include "mqtt/mqtt_client_factory.h"

namespace fennic::clsdk::mqtt {
namespace {

// Placeholder until the libmosquitto-backed client lands: refuses everything.
class UnavailableClient final : public IMqttClient {
 public:
  bool init(const std::string&, const std::string&, int, bool) override { return false; }
  ConnectResultCode connect() override { return ConnectResultCode::UNKNOWN_ERROR; }
  bool subscribe(const std::string&, int&) override { return false; }
  bool unsubscribe(const std::string&, int&) override { return false; }
  bool publish(const std::string&, const std::string&, int&, const Properties&, bool) override { return false; }
  DisconnectResultCode disconnect() override { return DisconnectResultCode::ALREADY_DISCONNECTED; }
  void deinit() override {}
  void setConnectionStateChangedCallback(ConnectionStateChangedCallback) override {}
  void setSubscribeCallback(SubscribeCallback) override {}
  void setUnsubscribeCallback(UnsubscribeCallback) override {}
  void setPublishCallback(PublishCallback) override {}
  void setIncomingMessageCallback(IncomingMessageCallback) override {}
  bool isConnected() const override { return false; }
  bool isDisconnected() const override { return true; }
  bool isReconnecting() const override { return false; }
};

}  // namespace

std::shared_ptr<IMqttClient> MqttClientFactory::create() { return std::make_shared<UnavailableClient>(); }

}  // namespace fennic::clsdk::mqtt
