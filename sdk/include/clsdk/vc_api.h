/* C interface of libcarlink: connections to the vehicle connector and the
 * options of their publications. Callbacks run on the connection's network
 * thread; the strings and bytes they get are valid only during the call. */
#ifndef CLSDK_VC_API_H
#define CLSDK_VC_API_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "clsdk/export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VCConnection* VCConnectionHandle;
typedef struct VCOptions* VCOptionsHandle;

/* status: a PayloadStatus (0 error, 1 ok, 2 invalid payload). */
typedef void (*VCPayloadCallback)(VCConnectionHandle handle, const char* topic, int status, const uint8_t* payload,
                                  size_t payloadLength, const char* typeUrl, const char* correlationData,
                                  const char* responseTopic, const char* traceParent);
/* status: an AckStatus (0 error, 1 ok, 2 not authorised, 3 no subscription,
 * 4 invalid payload). */
typedef void (*VCAckCallback)(VCConnectionHandle handle, const char* topic, int status, int msgId);
/* status: a ConnectionStatus (0 error, 1 ok, 2 authentication error, 3 banned
 * for 30 s, 4 client id invalid, 5 disconnected for a claims update,
 * 6 reconnected, 7 disconnected). */
typedef void (*VCConnectionStatusCallback)(VCConnectionHandle handle, int status);

/* A new connection, not yet connected; null when refused: a service id of
 * fewer than 5 or more than 23 bytes, one already in use, four connections
 * already live in the process, or a null argument. A refusal while no
 * connection exists logs nothing (the SDK's logging starts with the first
 * connection), so check the result.
 * configJson: a JSON object with the keys "hostname" (string, default
 * "localhost"), "port" (integer, 1881), "topicCheck" (bool, true),
 * "enableLogging" (bool, true) and "AuthDisabled" (bool, false). An empty or
 * malformed text means all defaults; a missing or malformed key its default;
 * unknown keys are ignored silently. The enhanced authentication needs no
 * key: the library answers the broker's challenge itself. */
CLSDK_EXPORT VCConnectionHandle VC_Create(const char* serviceId, const char* configJson);
/* Once per connection, before VC_Connect. A null callback is never called. */
CLSDK_EXPORT bool VC_Init(VCConnectionHandle handle, VCPayloadCallback payloadCallback, VCAckCallback ackCallback,
                          VCConnectionStatusCallback connectionStatusCallback);
/* A ConnectionStatus: 1 when connected; waits at most 3 s for the broker. */
CLSDK_EXPORT int VC_Connect(VCConnectionHandle handle);
/* True when the SUBSCRIBE left (only while connected; never for an empty
 * topic); the outcome comes on the ack callback with msgId -1. After status 6
 * (reconnected) topics must be registered again. */
CLSDK_EXPORT bool VC_RegisterTopic(VCConnectionHandle handle, const char* topic);
CLSDK_EXPORT bool VC_UnRegisterTopic(VCConnectionHandle handle, const char* topic);
/* The message id, or -1 when refused; 0 for a null handle or argument.
 * The topic's beginning decides the envelope's type URL: "someip/",
 * "quzo/", "corvane/", "doip/" ignore typeUrl; "jux/" requires one (empty:
 * -1); "vcsystem/" and "app-services/" use it when given. Other topics are
 * refused while "topicCheck" is true. Only "vcsystem/" topics are retained.
 * options may be null (no options, not retained). */
CLSDK_EXPORT int VC_Publish(VCConnectionHandle handle, const char* topic, const void* payload, int payloadLength,
                            const char* typeUrl, const char* correlationData, VCOptionsHandle options);
/* The message id, or -1 when refused (also for a null handle or argument).
 * Published with the response topic "response/<service id>/<topic>", which
 * is subscribed first; the answer arrives under the request's topic.
 * Refused with nothing sent when either topic is no topic to publish on
 * (empty, holding '+' or '#', longer than 65,535 bytes); not published when
 * the subscription is refused. */
CLSDK_EXPORT int VC_Request(VCConnectionHandle handle, const char* topic, const void* payload, int payloadLength,
                            const char* typeUrl, const char* correlationData, VCOptionsHandle options);
CLSDK_EXPORT bool VC_DisConnect(VCConnectionHandle handle);
CLSDK_EXPORT const char* VC_Version(VCConnectionHandle handle);
CLSDK_EXPORT void VC_LogConfig(VCConnectionHandle handle, int enable);
/* After true the handle is invalid. */
CLSDK_EXPORT bool VC_Delete(VCConnectionHandle handle);

CLSDK_EXPORT VCOptionsHandle VC_Options_Create(void);
CLSDK_EXPORT void VC_Options_Delete(VCOptionsHandle options);
CLSDK_EXPORT bool VC_Options_AddBool(VCOptionsHandle options, const char* key, bool value);
CLSDK_EXPORT bool VC_Options_AddUInt32(VCOptionsHandle options, const char* key, uint32_t value);
CLSDK_EXPORT bool VC_Options_AddUInt64(VCOptionsHandle options, const char* key, uint64_t value);
CLSDK_EXPORT bool VC_Options_AddSInt32(VCOptionsHandle options, const char* key, int32_t value);
CLSDK_EXPORT bool VC_Options_AddSInt64(VCOptionsHandle options, const char* key, int64_t value);
CLSDK_EXPORT bool VC_Options_AddString(VCOptionsHandle options, const char* key, const char* value);
CLSDK_EXPORT bool VC_Options_AddBytes(VCOptionsHandle options, const char* key, const void* data, size_t length);
CLSDK_EXPORT void VC_Options_SetRetainFlag(VCOptionsHandle options, bool retain);

#ifdef __cplusplus
}
#endif

#endif
