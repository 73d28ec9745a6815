/*
 * Implements the console helpers: say serializes whole lines on stdout through one mutex, and
 * readCommands splits each stdin line into a command word and the rest.
 */
#include "sim/stream_server/console.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <mutex>

namespace sim::console {

namespace {
std::mutex outputLock;
}

void say(const std::string& line) {
  std::lock_guard guard(outputLock);
  // endl flushes each line, so a reader of the pipe sees it at once.
  std::cout << line << std::endl;
}

std::string lowerCase(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void readCommands(WordCase wordCase,
                  const std::function<void(const std::string& word, std::istringstream& rest)>& execute) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (wordCase == WordCase::Any) word = lowerCase(word);
    if (word.empty()) continue;
    if (word == "quit") return;
    execute(word, in);
  }
}

}  // namespace sim::console
