// Installs startkeeper's process-wide logger, once per process.
#pragma once

#include <string>

#include "common/logging/log_level.h"

// Level words in any letter case; an unknown word gives info.
logging::LogLevel levelOfWord(const std::string& word);

// Later calls do nothing.
void setupLogger(const std::string& levelWord);
