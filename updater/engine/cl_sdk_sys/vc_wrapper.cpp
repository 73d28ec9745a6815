/*
 * Keeps the process's one SDK connector and a heap record of the caller's three C callbacks and
 * user-data pointer in two file-scope pointers. init creates both and hands the SDK three lambdas
 * that capture the record and turn each event into a C call with the user data, with enums cast to
 * int32_t and strings passed as pointers. The other entry points forward to the instance and
 * return a neutral value when there is none. deinit deletes the instance first, then the record
 * its lambdas point to.
 */
#include "updater/engine/cl_sdk_sys/vc_wrapper.h"

#include <string>

#include "clsdk/sdk_factory.h"
#include "clsdk/vehicle_connector.h"

namespace {

struct CallbackHandler {
  CallbackHandler(void* data, vc_payload_callback payload, vc_ack_callback ack, vc_connection_callback connection)
      : payloadCallback(payload), ackCallback(ack), connectionCallback(connection), userData(data) {}
  vc_payload_callback payloadCallback;
  vc_ack_callback ackCallback;
  vc_connection_callback connectionCallback;
  void* userData;
};

// Set and cleared only by init and deinit.
fennic::clsdk::VehicleConnector* mptr = nullptr;
CallbackHandler* ptr_callbackhandler = nullptr;

}  // namespace

extern "C" {

void init(const char* serviceId, void* userData, vc_payload_callback payloadCallback, vc_ack_callback ackCallback,
          vc_connection_callback connectionCallback, const char* configuration) {
  // A second init while an instance exists changes nothing, not even the callbacks.
  if (mptr != nullptr) return;
  ptr_callbackhandler = new CallbackHandler(userData, payloadCallback, ackCallback, connectionCallback);
  mptr = fennic::clsdk::SDKFactory::createInstanceRaw(std::string(serviceId), std::string(configuration));
  // When creation fails, the record stays allocated until deinit, and every later call sees no
  // instance.
  if (mptr == nullptr) return;
  // The lambdas capture this pointer value, not the global, so clearing the global does not change
  // what they call.
  CallbackHandler* handler = ptr_callbackhandler;
  mptr->init(
      [handler](const std::string& topic, fennic::clsdk::PayloadStatus status, const std::string& payload,
                const fennic::clsdk::Metadata&) {
        // The payload goes as pointer plus length, so it may hold NUL bytes. The topic pointer is
        // only valid during the call.
        handler->payloadCallback(handler->userData, topic.c_str(), static_cast<int32_t>(status), payload.data(),
                                 payload.size());
      },
      [handler](const std::string& topic, fennic::clsdk::AckStatus status, int) {
        handler->ackCallback(handler->userData, topic.c_str(), static_cast<int32_t>(status));
      },
      [handler](fennic::clsdk::ConnectionStatus status) {
        handler->connectionCallback(handler->userData, static_cast<int32_t>(status));
      });
}

int connectmqtt(void) {
  // Without an instance, the result is the SDK's Error status as an int.
  if (mptr == nullptr) return static_cast<int>(fennic::clsdk::ConnectionStatus::Error);
  return static_cast<int>(mptr->connect());
}

int registerTopic(const char* topic) {
  // With no instance, the result is 0, the same as a refused registration.
  if (mptr == nullptr) return 0;
  return mptr->registerTopic(std::string(topic)) ? 1 : 0;
}

int disConnect(void) {
  if (mptr == nullptr) return 0;
  return mptr->disConnect() ? 1 : 0;
}

void logConfigure(bool enable) {
  if (mptr != nullptr) mptr->logConfigure(enable);
}

const char* getVersion(void) { return fennic::clsdk::VehicleConnector::getVersion().c_str(); }

void deinit(void) {
  if (mptr != nullptr) {
    // The instance is deleted before the record below, because the instance's lambdas read that
    // record.
    fennic::clsdk::SDKFactory::deleteInstance(mptr);
    mptr = nullptr;
  }
  if (ptr_callbackhandler != nullptr) {
    delete ptr_callbackhandler;
    ptr_callbackhandler = nullptr;
  }
}

}  // extern "C"
