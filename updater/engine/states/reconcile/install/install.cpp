/*
 * Runs one install attempt: notifies about changed modules, reads and filters the hosts file,
 * builds a podman configuration per accepted desired module and hands all descriptors to the
 * installer in one set_state call. execute returns one installation result per desired module, in
 * desired-state order, or an error when the hosts file or the write fails. execute_install_state
 * wraps either into an UpdateResult.
 */
#include "updater/engine/states/reconcile/install/install.h"

#include <algorithm>
#include <optional>

#include "updater/common/log/log.h"
#include "updater/common/module_name/module_name.h"
#include "updater/engine/diagnostics/measurement.h"
#include "updater/engine/states/reconcile/install/configuration/podman/podman_configurator.h"
#include "updater/engine/states/reconcile/install/hosts/hosts.h"

namespace updater::states::reconcile::install {

namespace {

constexpr const char* kTarget = "updater::states::reconcile::install";

using update_result::InstallationResult;
using update_result::InstallType;
using update_result::UpdateResult;

// create_options() wraps a copy of the configurator's stored options, and as_string serializes it
// to JSON.
installer::ModuleDescriptor descriptorOf(const configuration::Configurator& configurator) {
  const Module& module = configurator.module();
  installer::ModuleDescriptor descriptor;
  descriptor.name = module.name;
  descriptor.version = module.version;
  descriptor.image = module.import_image_ref;
  descriptor.create_options = configurator.create_options().as_string();
  descriptor.startup_order = module.startup_order;
  descriptor.is_docker = false;  // every module runs under podman
  return descriptor;
}

}  // namespace

Install::Install(std::shared_ptr<const installer::Installer> installer, std::string hostsFile,
                 std::vector<std::string> knownHosts, notify_sleep::NotifySleepEndpoint notifySleep,
                 boost::asio::thread_pool& blockingPool)
    : m_installer(std::move(installer)),
      m_hostsFile(std::move(hostsFile)),
      m_knownHosts(std::move(knownHosts)),
      m_notifySleep(std::move(notifySleep)),
      m_blockingPool(blockingPool) {}

boost::asio::awaitable<Result<std::vector<InstallationResult>>> Install::execute(
    const context::Update& updateArgument) const {
  // The copy keeps the update valid across the co_awaits below, which the caller's reference is
  // not bound to outlive.
  const context::Update update = updateArgument;
  // Sent before the hosts file is read, so the notification goes out even when the attempt fails
  // later.
  co_await notify_sleep::send_notify_sleep_for_changed_modules(update.change_set, m_notifySleep);

  auto text = co_await hosts::Hosts::read_hosts_file(m_blockingPool, m_hostsFile);
  if (!text) co_return tl::unexpected(std::move(text.error()).context("Failed to read hosts file"));
  const auto hostEntries = hosts::Hosts::parse_and_filter_hosts(*text, m_knownHosts);

  // A module whose name or version would leave its folder, as a path or as a
  // name in deployd's deployment, is refused alone: it gets no descriptor,
  // and the others are written without it.
  installer::ModuleDescriptors descriptors;
  // One slot per desired module in the same order, so index i below maps back to modules[i]; an
  // empty slot means the module was accepted.
  std::vector<std::optional<std::string>> refusals;
  for (const auto& module : update.desired_state.modules) {
    refusals.push_back(module_name::refusal(module.name, module.version));
    if (refusals.back()) continue;
    const configuration::podman::PodmanConfigurator configurator(module, hostEntries);
    descriptors.push_back(descriptorOf(configurator));
  }
  // Only accepted modules are written; if the write fails, the whole attempt fails and no
  // per-module results are returned.
  auto written = co_await m_installer->set_state(descriptors);
  if (!written) {
    co_return tl::unexpected(Error(written.error().to_string()).context("Cannot install modules in corvane"));
  }

  std::vector<InstallationResult> results;
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    const Module& module = update.desired_state.modules[i];
    // A default-constructed expected<void> holds success, so only refused modules carry an error,
    // namely their refusal text.
    tl::expected<void, std::string> outcome;
    if (refusals[i]) outcome = tl::unexpected(*refusals[i]);
    results.push_back(InstallationResult{module.name, InstallType::New{module.import_image_ref, module.version},
                                         std::move(outcome), module.version, module.import_image_ref});
  }
  co_return results;
}

boost::asio::awaitable<Install::Outcome> Install::execute_install_state(const context::Update& update) const {
  auto installed = co_await execute(update);
  UpdateResult result;
  if (!installed) {
    UPD_ERROR(kTarget, "Failed to install update: {:#}", installed.error());
    result.overall_error = installed.error().message();
    co_return tl::unexpected(std::move(result));
  }
  // Recorded whenever the write succeeded, even if some modules were refused.
  diagnostics::update_last_update_time();
  result.install_result = std::move(*installed);
  const bool failed = std::any_of(result.install_result.begin(), result.install_result.end(),
                                  [](const InstallationResult& entry) { return !entry.result; });
  // A single refused module makes the outcome a failure, which still carries every module's
  // result.
  if (failed) {
    UPD_ERROR(kTarget, "Install failed {}", debug::debugString(result));
    co_return tl::unexpected(std::move(result));
  }
  co_return result;
}

}  // namespace updater::states::reconcile::install
