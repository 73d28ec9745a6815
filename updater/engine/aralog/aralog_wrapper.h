// The C-callable layer through which the log adapter reaches ara::log. All
// texts are NUL-terminated. The writers need a "MAIN" context: call
// createLogger first.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void initLogger(const char* applicationId, const char* description);
void createLogger(void);
void freeLogger(void);
void logError(const char* text);
void logWarn(const char* text);
void logInfo(const char* text);
void logDebug(const char* text);
void logVerbose(const char* text);

#ifdef __cplusplus
}
#endif
