/* The HSM security library as the updater calls it: seven C functions that
 * address items and keys by name. Every output buffer the caller hands over
 * holds 20000 bytes; *outLen holds 0 on entry and the written length after a
 * successful call. */
#ifndef HSM_SECURITY_LIB_H
#define HSM_SECURITY_LIB_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void InitCrypto(void);
void CleanCrypto(void);

bool GetData(const char* name, size_t nameLen, unsigned char* out, size_t* outLen);
bool GetPublicKey(const char* name, size_t nameLen, unsigned char* out, size_t* outLen);
bool SignWithoutHash(const char* name, size_t nameLen, const unsigned char* data, size_t dataLen,
                     unsigned char* out, size_t* outLen);
bool StoreData(const char* name, size_t nameLen, const unsigned char* data, size_t dataLen);
bool DeleteData(const char* name, size_t nameLen);

#ifdef __cplusplus
}
#endif

#endif
