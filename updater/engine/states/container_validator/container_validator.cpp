/*
 * Compares an update's desired modules with the modules the installer reports and with the
 * containers the runtime lists, producing a ContainerCheckReport of missing and alien entries for
 * each side. execute gathers both lists, deduplicates them and takes the two differences. Only
 * when no expected container is missing does it remove the alien containers and, if configured,
 * prune volumes and images. execute_validate_running_container runs execute, logs the report, and
 * sends it only when some list is non-empty and full privacy is off. Failures to remove or prune
 * only warn and never fail the pass.
 */
#include "updater/engine/states/container_validator/container_validator.h"

#include <algorithm>
#include <utility>

#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"

namespace updater::states::container_validator {

namespace {

constexpr const char* kTarget = "updater::states::container_validator";

// A linear search keeps the first occurrence in its original order; this dedup is what lets the
// differences below stand for set differences.
template <typename T>
void addOnce(std::vector<T>& set, T value) {
  if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(std::move(value));
}

// The members of `from` that `other` lacks.
template <typename T>
std::vector<T> difference(const std::vector<T>& from, const std::vector<T>& other) {
  std::vector<T> result;
  for (const auto& value : from) {
    if (std::find(other.begin(), other.end(), value) == other.end()) result.push_back(value);
  }
  return result;
}

// True if any of the four lists is non-empty; only then is a report worth sending.
bool disagrees(const ContainerCheckReport& report) {
  return !report.docker_check.missing.empty() || !report.docker_check.alien.empty() ||
         !report.module_json_check.missing.empty() || !report.module_json_check.alien.empty();
}

}  // namespace

// Strips one leading "sha256:" and nothing else, so "sha256:i1" and "i1" both become "i1".
// Container and module image ids then compare equal whether or not either carries the prefix.
std::string remove_sha256_prefix(std::string_view text) {
  constexpr std::string_view prefix = "sha256:";
  if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return std::string(text);
}

ContainerValidator::ContainerValidator(std::shared_ptr<const installer::Installer> installer,
                                       std::shared_ptr<const containerruntime::ContainerRuntime> runtime,
                                       std::shared_ptr<const ConsistencyClient> consistency,
                                       VehicleStateWatcher vehicleState, bool deleteUnusedImages)
    : m_installer(std::move(installer)),
      m_runtime(std::move(runtime)),
      m_consistency(std::move(consistency)),
      m_vehicleState(std::move(vehicleState)),
      m_deleteUnusedImages(deleteUnusedImages) {}

boost::asio::awaitable<Result<ContainerCheckReport>> ContainerValidator::execute(
    const context::Update& updateArgument) const {
  // The copy lives in the coroutine frame, so the caller's Update need not outlive the first
  // suspension.
  const context::Update update = updateArgument;  // copied first: GCC 12 and coroutine parameters

  auto stateCall = m_installer->get_state();
  const auto installedModules = co_await std::move(stateCall);
  if (!installedModules) {
    // The installer's error is turned into text so that it can become the cause of an Error with
    // this context.
    co_return tl::unexpected(Error(installedModules.error().to_string()).context("Validator could not get corvane state"));
  }
  std::vector<ModuleInfo> expectedModules;
  // Only name and version take part, so a desired module listed twice counts once.
  for (const auto& module : update.desired_state.modules) addOnce(expectedModules, {module.name, module.version});
  std::vector<ModuleInfo> installed;
  for (const auto& module : *installedModules) addOnce(installed, {module.name, module.version});

  auto listCall = m_runtime->list_containers(std::nullopt, true);
  const auto listed = co_await std::move(listCall);
  if (!listed) {
    co_return tl::unexpected(Error(listed.error().text).context("Validator could not get running containers"));
  }
  std::vector<ContainerInfo> containers;
  for (const auto& container : *listed) {
    if (container.names.empty()) {
      // Without a name it cannot be paired with a module, nor removed by name.
      UPD_DEBUG(kTarget, "Leaving container {} without a name out of the container check", container.id);
      continue;
    }
    // Only the first name is used, without a leading '/' as the runtime may list it, so the name
    // can be paired with a module name.
    std::string_view name = container.names.front();
    if (name.starts_with('/')) name.remove_prefix(1);
    addOnce(containers, {std::string(name), remove_sha256_prefix(container.image_id)});
  }
  // Each expected container is named after its module and carries the module's image id, so a
  // container whose name matches but whose image differs counts as both missing and alien.
  std::vector<ContainerInfo> expectedContainers;
  for (const auto& module : update.desired_state.modules) {
    addOnce(expectedContainers, {module.name, remove_sha256_prefix(module.image_id)});
  }

  // Missing is expected but absent and alien is present but unexpected, for containers and for
  // modules alike; the update id fills manifest_hash.
  ContainerCheckReport report{update.desired_state.update_id,
                              {difference(expectedContainers, containers), difference(containers, expectedContainers)},
                              {difference(expectedModules, installed), difference(installed, expectedModules)}};

  // While any expected container is still missing, nothing is removed or pruned, and the report is
  // returned as it stands.
  if (!report.docker_check.missing.empty()) {
    UPD_DEBUG(kTarget, "Expected containers are not created yet. Not pruning and stopping unexpected containers");
    co_return report;
  }
  UPD_DEBUG(kTarget,
            "All expected containers are created (though may not be running). Stopping unexpected containers and "
            "pruning");
  // Alien containers are removed by name with the force flag set; a failure warns and the loop
  // goes on to the next one.
  auto removal = stop_containers(report.docker_check.alien);
  co_await std::move(removal);
  // Pruning runs only after the removals have finished.
  if (m_deleteUnusedImages) {
    auto pruning = prune();
    co_await std::move(pruning);
  } else {
    UPD_DEBUG(kTarget, "Pruning of images and volumes disabled in configuration");
  }
  co_return report;
}

boost::asio::awaitable<void> ContainerValidator::stop_containers(const std::vector<ContainerInfo>& alienArgument) const {
  const std::vector<ContainerInfo> alien = alienArgument;
  for (const auto& container : alien) {
    UPD_INFO(kTarget, "Force stopping container {}", container.name);
    auto call = m_runtime->remove_container(container.name, true);
    const auto removed = co_await std::move(call);
    if (!removed) UPD_WARN(kTarget, "Could not delete container {}: {}", container.name, removed.error().text);
  }
}

// Volumes are cleaned first, then images; a failure in the first still lets the second run.
boost::asio::awaitable<void> ContainerValidator::prune() const {
  auto volumesCall = m_runtime->delete_unreferenced_volumes();
  const auto volumes = co_await std::move(volumesCall);
  if (!volumes) UPD_WARN(kTarget, "Could not cleanup old volumes: {}", volumes.error().text);
  auto imagesCall = m_runtime->delete_unused_images();
  const auto images = co_await std::move(imagesCall);
  if (!images) UPD_WARN(kTarget, "Could not cleanup old images: {}", images.error().text);
}

boost::asio::awaitable<void> ContainerValidator::execute_validate_running_container(
    const context::Update& updateArgument) const {
  // Copied for the same reason as in execute: the coroutine uses it after its first suspension.
  const context::Update update = updateArgument;
  auto pass = execute(update);
  const auto report = co_await std::move(pass);
  // A failed pass is only logged; nothing is sent and no error leaves this method.
  if (!report) {
    UPD_ERROR(kTarget, "Failed to validate container: {:#}", report.error());
    co_return;
  }
  UPD_DEBUG(kTarget, "Container check result: \n{}", debug::debugString(*report));
  // Nothing is sent when all four lists are empty, nor while full privacy is active; the privacy
  // flag is read from the watcher at this point.
  if (!disagrees(*report)) co_return;
  if (m_vehicleState.borrow().is_full_privacy_mode_active) co_return;
  auto call = m_consistency->report_check(update.desired_state.update_id, *report);
  const auto sent = co_await std::move(call);
  // A failed send only warns; the check is not retried here.
  if (!sent) UPD_WARN(kTarget, "Unable to send container check to backend: {}", sent.error());
}

}  // namespace updater::states::container_validator
