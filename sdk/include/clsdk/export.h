#pragma once

// Marks what libcarlink exports; everything else stays hidden.
#if defined(__GNUC__)
#define CLSDK_EXPORT __attribute__((visibility("default")))
#else
#define CLSDK_EXPORT
#endif
