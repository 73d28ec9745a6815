/*
 * Turns the command line, the settings file and the STRAMO_LOGLEVEL value into one Settings. The
 * file is read and checked as UTF-8, parsed by the settings reader, and then overlaid with
 * insecure mode and the chosen log filter. Failures are returned with context, except that
 * get_merged_settings ends the process when the command line yields an exit status.
 */
#include "updater/engine/config/merged_settings.h"

#include <array>
#include <cctype>
#include <cstdlib>
#include <iostream>

#include "updater/common/file/read_file.h"
#include "updater/common/text/utf8.h"
#include "updater/engine/settings/settings_reader.h"

namespace updater::config {

namespace {

struct LevelWord {
  std::string_view word;
  std::string_view filter;
};

// Maps each level word, lower case, to its filter text. Both "fatal" and "nolog" become "OFF".
constexpr std::array<LevelWord, 7> kLevelWords{{{"fatal", "OFF"},
                                                {"error", "ERROR"},
                                                {"warn", "WARN"},
                                                {"info", "INFO"},
                                                {"debug", "DEBUG"},
                                                {"verbose", "TRACE"},
                                                {"nolog", "OFF"}}};

Result<std::string> readText(const std::string& path) {
  auto text = file::read_file(path);
  // Text that is not UTF-8 is an error here, so the load message wraps it.
  if (text && !text::isValidUtf8(*text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace

std::string chooseLogLevel(const std::optional<std::string>& environment, const std::optional<std::string>& option) {
  std::string chosen(kDefaultLogSpec);
  // A set variable wins even when it is empty. A value that is not UTF-8 is ignored, and
  // --log-level is used instead.
  if (environment && text::isValidUtf8(*environment)) {
    chosen = *environment;
  } else if (option) {
    chosen = *option;
  }
  // Trimming and lower case are used only for the lookup. For example, " warn " matches "warn" and
  // gives "WARN", while " off" matches nothing and comes back untouched as " off".
  std::string_view trimmed = chosen;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  std::string lower;
  for (char c : trimmed) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& level : kLevelWords) {
    if (level.word == lower) return std::string(level.filter);
  }
  return chosen;
}

Result<settings::Settings> mergeSettings(const CmdLineConfig& commandLine,
                                         const std::optional<std::string>& environmentLogLevel) {
  auto text = readText(commandLine.config_file);
  if (!text) {
    return tl::unexpected(text.error().context("Could not load configuration file " + commandLine.config_file));
  }
  auto settings = settings::readSettings(*text);
  if (!settings) return tl::unexpected(settings.error().context("Error parsing config file"));
  // No --insecure-mode means false.
  settings->insecure_mode = commandLine.insecure_mode.value_or(false);
  settings->log_level = chooseLogLevel(environmentLogLevel, commandLine.log_level);
  return settings;
}

Result<settings::Settings> get_merged_settings(int argc, const char* const* argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto parsed = parseCommandLine(args, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) {
    // Flushes before exit so that help or version text is not lost.
    std::cout.flush();
    std::exit(*status);
  }
  std::optional<std::string> environment;
  if (const char* value = std::getenv("STRAMO_LOGLEVEL")) environment = value;
  return mergeSettings(std::get<CmdLineConfig>(parsed), environment);
}

}  // namespace updater::config
