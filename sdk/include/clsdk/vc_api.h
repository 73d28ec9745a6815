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

CLSDK_EXPORT VCConnectionHandle VC_Create(const char* serviceId, const char* configJson);
CLSDK_EXPORT bool VC_Init(VCConnectionHandle handle, VCPayloadCallback payloadCallback, VCAckCallback ackCallback,
                          VCConnectionStatusCallback connectionStatusCallback);
CLSDK_EXPORT int VC_Connect(VCConnectionHandle handle);
CLSDK_EXPORT bool VC_RegisterTopic(VCConnectionHandle handle, const char* topic);
CLSDK_EXPORT bool VC_UnRegisterTopic(VCConnectionHandle handle, const char* topic);
/* The message id, or -1 when refused; 0 for a null handle or argument. */
CLSDK_EXPORT int VC_Publish(VCConnectionHandle handle, const char* topic, const void* payload, int payloadLength,
                            const char* typeUrl, const char* correlationData, VCOptionsHandle options);
/* The message id, or -1 when refused (also for a null handle or argument). */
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
