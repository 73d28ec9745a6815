// startkeeper logs every message with its source file, line and function.
#pragma once

#include "common/logging/log.h"

#define SK_LOG(level, ...) ::Logging::Log(__FILE__, __LINE__, __func__, ::logging::level, __VA_ARGS__)
