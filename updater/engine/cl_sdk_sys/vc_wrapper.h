// A C shim over the SDK's C++ API, acting on the one SDK instance of the
// process: the SDK's three callables become plain function pointers that
// carry a caller-supplied user-data pointer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*vc_payload_callback)(void* userData, const char* topic, int32_t status, const void* payload,
                                    size_t length);
typedef void (*vc_ack_callback)(void* userData, const char* topic, int32_t status);
typedef void (*vc_connection_callback)(void* userData, int32_t status);

// Creates the instance and registers the callbacks; does nothing while an
// instance exists.
void init(const char* serviceId, void* userData, vc_payload_callback payloadCallback, vc_ack_callback ackCallback,
          vc_connection_callback connectionCallback, const char* configuration);
int connectmqtt(void);
int registerTopic(const char* topic);
int disConnect(void);
void logConfigure(bool enable);
const char* getVersion(void);
// Deletes the instance (its network thread is joined first) and the callbacks.
void deinit(void);

#ifdef __cplusplus
}
#endif
