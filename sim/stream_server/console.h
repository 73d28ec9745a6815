// What the simulated peers' programs share: a person or a test steers them
// through stdin, one command a line, and reads on stdout what happened, where
// server threads print stream events while the command loop prints answers.
#pragma once

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>

namespace sim::console {

// Prints the line on stdout, whole, from any thread.
void say(const std::string& line);

std::string lowerCase(std::string text);

enum class WordCase { Exact, Any };

// Hands each stdin line to execute, split into its first word (lower-cased
// with WordCase::Any) and the rest, until stdin ends or the word is "quit".
// Blank lines are skipped.
void readCommands(WordCase wordCase, const std::function<void(const std::string& word, std::istringstream& rest)>& execute);

// Prints each stream event of the connector as "stream <n> <event>", and for
// a message ": " and what describe makes of its record.
template <typename Connector, typename Describe>
void printStreamEvents(Connector& connector, Describe describe) {
  connector.setObserver([describe](std::size_t stream, const std::string& event, const auto* record) {
    std::string line = "stream " + std::to_string(stream) + " " + event;
    if (record != nullptr) line += ": " + describe(*record);
    say(line);
  });
}

// Prints one line a stream: "stream <n> open|ended <registration>".
template <typename Connector, typename Registration>
void printStreams(const Connector& connector, Registration registration) {
  for (std::size_t i = 0; i < connector.streamCount(); ++i) {
    say("stream " + std::to_string(i) + (connector.isOpen(i) ? " open " : " ended ") + registration(i));
  }
}

}  // namespace sim::console
