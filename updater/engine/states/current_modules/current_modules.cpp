/*
 * Reports to the backend the modules that deployd has installed, together with the target
 * baseline. execute first checks privacy, then reads deployd's list, records it as a diagnostics
 * measurement and, if the list is empty, falls back to the initial modules file. The entries are
 * sent through the client with exponential-backoff retries, and the whole retried send is wrapped
 * so that full privacy switching on aborts it. A pass that starts in full privacy sends nothing
 * and still succeeds.
 */
#include "updater/engine/states/current_modules/current_modules.h"

#include <nlohmann/json.hpp>

#include "updater/common/file/read_file.h"
#include "updater/common/log/log.h"
#include "updater/engine/diagnostics/measurement.h"
#include "updater/engine/states/break_if/break_if_condition_fails.h"
#include "updater/engine/states/retry/retry_with_exponential_backoff.h"

namespace updater::states::current_modules {

namespace {

constexpr const char* kTarget = "updater::states::current_modules";

// A JSON object whose members map a module name to its version.
Result<ModuleEntries> parseModules(const std::string& text) {
  // Parsing with exceptions disabled returns a discarded value on malformed text instead of
  // throwing.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded()) return fail("the file is not JSON");
  if (!json.is_object()) return fail("expected an object of module names and versions");
  ModuleEntries entries;
  // The default object keeps its keys sorted, so entries come out in name order; {"a":"1","b":2}
  // fails on "b".
  for (const auto& [name, version] : json.items()) {
    if (!version.is_string()) return fail("the version of module '" + name + "' is not a string");
    entries.emplace_back(name, version.get<std::string>());
  }
  return entries;
}

}  // namespace

CurrentModules::CurrentModules(std::shared_ptr<const CurrentModulesClient> client, TargetBaseline baseline,
                               std::shared_ptr<const installer::Installer> installer,
                               VehicleStateWatcher vehicleState, std::filesystem::path initialModulesFile,
                               runtime::Sleeper retrySleep)
    : m_client(std::move(client)),
      m_baseline(std::move(baseline)),
      m_installer(std::move(installer)),
      m_vehicleState(std::move(vehicleState)),
      m_initialModulesFile(std::move(initialModulesFile)),
      m_retrySleep(std::move(retrySleep)) {}

// A missing, unreadable or malformed file is logged and yields an empty list, so the report is
// then sent with no modules rather than failing.
ModuleEntries CurrentModules::readInitialModules() const {
  const auto text = file::read_file(m_initialModulesFile.string());
  if (!text) {
    UPD_WARN(kTarget, "Could not read ModulesBaseline file: {}", text.error());
    return {};
  }
  auto entries = parseModules(*text);
  if (!entries) {
    UPD_WARN(kTarget, "Could not read json of ModulesBaseline file: {}", entries.error());
    return {};
  }
  return std::move(*entries);
}

boost::asio::awaitable<Result<void>> CurrentModules::execute() const {
  // Checked before deployd is queried, so no call is made in full privacy.
  if (!m_vehicleState.borrow().privacy_is_off()) {
    UPD_INFO(kTarget, "Not sending current modules in full privacy");
    co_return Result<void>{};
  }
  UPD_DEBUG(kTarget, "Sending Current Modules to Backend");
  auto stateCall = m_installer->get_state();
  const auto installed = co_await std::move(stateCall);
  if (!installed) {
    co_return tl::unexpected(
        Error(installed.error().to_string()).context("Cannot get installed modules for sending current modules"));
  }
  std::vector<diagnostics::NameVersion> measured;
  measured.reserve(installed->size());
  for (const auto& module : *installed) measured.push_back({module.name, module.version});
  // The measurement always reflects deployd's own list, even when it is empty and the file is used
  // in its place.
  diagnostics::update_installed_modules(measured);

  ModuleEntries entries;
  if (!installed->empty()) {
    for (const auto& module : *installed) entries.emplace_back(module.name, module.version);
  } else {
    UPD_INFO(kTarget, "No modules installed in corvane. Reading modules baseline file");
    entries = readInitialModules();
  }

  const auto policy = retry::sendCurrentState();
  // Captures entries by reference, which holds because this coroutine stays suspended at the
  // co_await below until every retry has finished.
  const auto send = [this, &entries] { return send_current_state(entries); };
  // Each call starts a fresh retry run with copies of the policy and the sender.
  const auto retried = [this, policy, send] {
    return retry::RetryWithExponentialBackoff::for_err_async(policy, send, m_retrySleep);
  };
  const VehicleStateCondition privacyOff = &vehicle_connector::vehicle_state::VehicleState::privacy_is_off;
  auto gated = break_if_condition_fails(privacyOff, m_vehicleState, retried);
  // An empty outcome means the privacy condition failed while sending; otherwise it holds the
  // send's own result, success or the last failed attempt, which is returned as it is.
  auto outcome = co_await std::move(gated);
  if (!outcome) co_return fail("Full privacy was activated while sending current modules");
  co_return std::move(*outcome);
}

boost::asio::awaitable<Result<void>> CurrentModules::send_current_state(const ModuleEntries& entriesArgument) const {
  const ModuleEntries entries = entriesArgument;  // copied first: GCC 12 and coroutine parameters
  auto call = m_client->send_current_modules(m_baseline, entries);
  auto outcome = co_await std::move(call);
  co_return outcome;
}

}  // namespace updater::states::current_modules
