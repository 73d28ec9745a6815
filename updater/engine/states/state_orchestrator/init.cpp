/*
 * Builds the engine's StateOrchestrator in a fixed order. It reads the target baseline on the
 * blocking pool, starts the vehicle connector with a provider that feeds a configuration channel
 * and a watched vehicle state, and waits until both VIN and backend URL have arrived. The
 * configuration's certificate tag then opens the HSM store, and the root certificate and the two
 * HTTP clients are read or built as blocking jobs. From these come the container runtime, the
 * backend API clients, the installer, the check and the reconciliation, all sharing the one pool;
 * a failed step returns its error at once.
 */
#include "updater/engine/states/state_orchestrator/init.h"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "updater/backend/api/current_state/current_modules_http_client.h"
#include "updater/backend/api/deployments/manifest_http_client.h"
#include "updater/backend/api/report/report_http_client.h"
#include "updater/backend/api/validator/consistency_http_client.h"
#include "updater/backend/containerruntime/docker_runtime_client.h"
#include "updater/backend/cryptoapi/ffi_crypto_api.h"
#include "updater/backend/encoding/pem_reader.h"
#include "updater/backend/encoding/utf8.h"
#include "updater/backend/http_client/trustzone.h"
#include "updater/backend/installer/corvane.h"
#include "updater/backend/installer/local_corvane_connector.h"
#include "updater/common/debug/debug_writer.h"
#include "updater/common/log/log.h"
#include "updater/common/url/shown_url.h"
#include "updater/engine/runtime/blocking.h"
#include "updater/engine/runtime/panic.h"
#include "updater/engine/runtime/unbounded_channel.h"
#include "updater/engine/states/container_validator/container_validator.h"
#include "updater/engine/states/current_modules/current_modules.h"
#include "updater/engine/states/reconcile/download/download.h"
#include "updater/engine/states/reconcile/install/install.h"
#include "updater/engine/states/report/reporter.h"
#include "updater/engine/states/orchestrator_configuration.h"
#include "updater/engine/states/state_orchestrator/orchestrator_configuration_builder.h"
#include "updater/engine/states/state_orchestrator/target_baseline_file.h"
#include "updater/engine/vehicle_connector/handlers/topic_handlers.h"

namespace updater::states::state_orchestrator {

namespace {

constexpr const char* kTarget = "updater::states::state_orchestrator";
constexpr const char* kConfigTarget = "updater::states::state_orchestrator::orchestrator_config";

using vehicle_connector::vehicle_state::Configuration;
using vehicle_connector::vehicle_state::VehicleState;
using Bytes = std::vector<std::uint8_t>;

// Waits on the runtime, not on its thread, so the health client and the
// signal watcher go on meanwhile; no operating-mode transition is taken
// before initialisation ends because nothing here reads them.
boost::asio::awaitable<orchestrator_config::OrchestratorConfiguration> awaitConfiguration(
    runtime::UnboundedReceiver<Configuration>& receiver) {
  UPD_INFO(kConfigTarget, "Initialising: Waiting for configuration");
  orchestrator_config::OrchestratorConfigurationBuilder builder;
  // Loops until VIN, URL and certificate tag are all set. Events of any other kind are skipped,
  // and a repeated kind overwrites the earlier value.
  while (!builder.complete()) {
    auto element = co_await receiver.receive();
    // A closed channel is handed to runtime::fatal instead of being returned as an error.
    if (!element) runtime::fatal("Channel to configuration closed!: receiving on a closed channel");
    if (auto* vin = std::get_if<Configuration::Vin>(&element->value())) {
      UPD_INFO(kConfigTarget, "Received configuration element Vin: {}", vin->vin);
      builder.vin = std::move(vin->vin);
    } else if (auto* url = std::get_if<Configuration::BackendUrl>(&element->value())) {
      UPD_INFO(kConfigTarget, "Received configuration element BackendUrl: {}", url::shown(url->receiver.borrow()));
      // The URL's watch receiver itself is kept, not its current value, so later URL changes reach
      // whoever reads it.
      builder.base_url = std::move(url->receiver);
      // Each BackendUrl event also sets the certificate tag, so the builder is complete only once
      // a URL and a VIN have both arrived.
      builder.client_cert_tag = "MOS";
    }
  }
  // build() runs only after the loop saw complete(), which it requires.
  auto configuration = std::move(builder).build();
  UPD_INFO(kConfigTarget, "Finished config with '{}'", debug::debugString(configuration));
  co_return configuration;
}

// The signed lists' root: the DER of the first PEM block of the HSM's "ROOT".
Result<Bytes> signedListRoot(const Bytes& bytes) {
  UPD_TRACE(kTarget, "Root Certificate: {}", debug::debugString(bytes));
  // The raw bytes are viewed as characters without a copy and then decoded to text for the PEM
  // reader.
  const std::string text = encoding::from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  UPD_DEBUG(kTarget, "Vora Root Certificate string\n{}", text);
  auto sections = encoding::read_pem(text);
  // A parse error and a text with no PEM block both give the same fatal error.
  if (!sections || sections->empty()) return tl::unexpected(Error::fatal("Error parsing root certificate. This is fatal"));
  // Only the first block counts; any further blocks in the item are ignored.
  return std::move(sections->front().contents);
}

// The reconciliation with its download and install steps and the tasks that
// follow it, all from the parts initialisation gathered.
std::shared_ptr<reconcile::Reconcile> buildReconcile(const ReconcileParts& parts,
                                                     const boost::asio::any_io_executor& executor,
                                                     boost::asio::thread_pool& pool, const InitOptions& options) {
  // The download step gets the registry client, container runtime, blocking pool and layer retry
  // wait, plus the download directory.
  auto download = std::make_shared<reconcile::download::Download>(
      ::downloader::oci::download::Services{parts.registry_client, parts.container_runtime, &pool,
                                            options.download_retry_wait},
      parts.download_dir);
  // The install step's NotifySleep exchange uses the health connector socket from the paths and
  // the time limit from the options.
  const reconcile::install::notify_sleep::NotifySleepEndpoint notifySleep{parts.notify_sleep_socket,
                                                                          options.notify_sleep_limit};
  auto install = std::make_shared<const reconcile::install::Install>(parts.installer, parts.hosts_file,
                                                                     parts.known_hosts, notifySleep, pool);
  // The reporter, the current-modules report and the validator all watch the same vehicle-state
  // receiver as the reconciliation itself.
  auto reporter = std::make_shared<const report::Reporter>(parts.report_client, parts.vehicle_state);
  auto currentModules = std::make_shared<const current_modules::CurrentModules>(
      parts.current_modules_client, parts.baseline, parts.installer, parts.vehicle_state, parts.initial_modules_file,
      options.retry_sleep);
  auto validator = std::make_shared<const container_validator::ContainerValidator>(
      parts.installer, parts.container_runtime, parts.consistency_client, parts.vehicle_state,
      parts.delete_unused_images);
  // The completion tasks take ownership of these three and run on the given executor with the
  // configured timing.
  auto completionTasks = std::make_shared<reconcile::completion_tasks::CompletionTasks>(
      executor, std::move(reporter), std::move(currentModules), std::move(validator), options.completion_timing);
  // The reconciliation gets the same retry_sleep as the check built in init.
  return std::make_shared<reconcile::Reconcile>(std::move(download), std::move(install), std::move(completionTasks),
                                                parts.vehicle_state, options.retry_sleep);
}

}  // namespace

// GCC 12 reports the large frame of this coroutine as freed by a delete that
// does not match its allocation; both are Asio's own frame operators.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<Result<std::unique_ptr<StateOrchestrator>>> init(const settings::Settings& settingsArgument,
                                                                         const InitOptions& optionsArgument) {
  const settings::Settings settings = settingsArgument;
  InitOptions options = optionsArgument;
  // The blocking pool must be set in the options: it is dereferenced here without a check, and
  // every blocking job below runs on it.
  auto& pool = *options.blocking_pool;
  // The connector's connect uses this same pool unless the options already name one.
  if (options.connect.blockingPool == nullptr) options.connect.blockingPool = &pool;

  UPD_INFO(kTarget, "Initialising");
  const std::string baselinePath = options.paths.baseline_file;
  // The job captures the path by value, so it reads nothing from the coroutine frame while it runs
  // on the pool.
  const auto readBaseline = [baselinePath] { return current_modules::read_target_baseline(baselinePath); };
  auto baseline = co_await runtime::runBlocking(pool, readBaseline);
  // A baseline error ends initialisation before the vehicle connector is started.
  if (!baseline) co_return tl::unexpected(std::move(baseline.error()));

  auto [configSender, configReceiver] = runtime::makeUnbounded<Configuration>();
  auto [senders, receivers] = trigger::channels::make();
  auto [stateSender, stateReceiver] = runtime::makeWatch(VehicleState{});
  UPD_DEBUG("updater::vehicle_connector::vehicle_state::watch", "Init VehicleStateProvider");
  // The provider gets the configuration sender, the flash-alert trigger sender and a shared sender
  // of the vehicle-state watch that stateReceiver reads.
  const vehicle_connector::vehicle_state::watch::VehicleStateProvider provider(
      configSender, senders.flash_alert, std::make_shared<runtime::WatchSender<VehicleState>>(std::move(stateSender)));

  // Started before the configuration wait, because the VIN and URL events reach configReceiver
  // through the provider handed to the connector.
  auto connector = co_await vehicle_connector::vehicle_connector(provider, settings.cl_sdk_config, options.connect);
  if (!connector) co_return tl::unexpected(std::move(connector.error()));

  auto configuration = co_await awaitConfiguration(configReceiver);
  {
    // Later configuration events find no receiver; a new backend URL still
    // reaches the engine through the watched value.
    auto dropped = std::move(configReceiver);
  }

  // Counts the HSM binding in; the first one initialises the library.
  const auto hsm = cryptoapi_sys::FfiCryptoApi::create();
  // An empty hsm_pause takes the store's own default pause; otherwise the given pause is used
  // between read attempts.
  const auto store = options.hsm_pause ? cryptoapi::CryptoApiStore(hsm, configuration.client_cert_tag, options.hsm_pause)
                                       : cryptoapi::CryptoApiStore(hsm, configuration.client_cert_tag);
  // The store is copied into the job, which reads the root certificate on the pool.
  const auto readRoot = [store] { return store.get_root_cert(); };
  auto root = co_await runtime::runBlocking(pool, readRoot);
  if (!root) {
    // A failed root read becomes a fatal error that carries the underlying error's debug text.
    co_return tl::unexpected(Error::fatal(root.error().debug()).context("Unable to get Root Cert from cryptoapi"));
  }

  // The set-ups read the HSM with its pauses: blocking jobs. The jobs hold
  // the settings by pointer, so their frames stay small.
  const auto shared = std::make_shared<const settings::Settings>(settings);
  // Both client builders read the HSM through the store. The registry client uses the third-party
  // trust zone, and the backend client uses the container-update one.
  const auto buildRegistryClient = [shared, store] {
    return http_client::cryptoapi::third_party_trustzone(*shared, store);
  };
  auto registryClient = co_await runtime::runBlocking(pool, buildRegistryClient);
  if (!registryClient) co_return tl::unexpected(std::move(registryClient.error()));
  const auto buildBackendClient = [shared, store] {
    return http_client::cryptoapi::container_update_trustzone(*shared, store);
  };
  auto backendClient = co_await runtime::runBlocking(pool, buildBackendClient);
  if (!backendClient) co_return tl::unexpected(std::move(backendClient.error()));
  // Taken by reference so the API clients below are all built from the same backend HTTP client.
  const http_client::HttpClient& backendHttp = *backendClient;

  auto containerRuntime = containerruntime::docker::create_docker_client(options.paths.container_engine_endpoint, pool);
  // The runtime client talks to the endpoint from the engine paths, a Unix socket by default.
  if (!containerRuntime) co_return fail(containerRuntime.error());

  const auto& hosts = settings.add_hosts;
  const std::chrono::seconds updateInterval(settings.check.update_trigger.Time);
  // The failed-update interval is configured in minutes and turned into seconds, so 30 becomes
  // 1800s; the regular interval is already in seconds.
  const std::chrono::seconds failureInterval(std::chrono::minutes(settings.check.failed_update_trigger.Time));
  // The base URL watch receiver, the VIN and the basic-authentication setting go together to each
  // backend API client.
  const BackendInfo backend{configuration.base_url, configuration.vin, settings.check.basic_authentication};

  // The DER root is handed to the manifest client below; a parse failure ends init here.
  auto signedRoot = signedListRoot(*root);
  if (!signedRoot) co_return tl::unexpected(std::move(signedRoot.error()));

  const auto manifest = std::make_shared<api::deployments::ManifestHttpClient>(
      backend.base_url, "/vehicle/manifest?baseline=" + baseline->hash, backend.basic_authentication, backendHttp,
      std::move(*signedRoot), settings.insecure_mode, pool);
  const auto report = std::make_shared<api::report::ReportHttpClient>(backendHttp, backend, baseline->hash, pool);
  const auto currentModules = std::make_shared<api::current_state::CurrentModulesHttpClient>(backendHttp, backend, pool);
  const auto consistency = std::make_shared<api::validator::ConsistencyHttpClient>(backendHttp, backend, pool);
  // The installer talks to the deployment daemon over the socket path from the settings, with its
  // requests on the pool.
  const auto installer = std::make_shared<installer::corvane::Corvane>(
      std::make_shared<installer::corvane::LocalCorvaneConnector>(settings.corvane.deployment_daemon_socket_path, pool));
  // The check gets both intervals, the state watch and the retry pause; the check, the
  // reconciliation parts and the orchestrator each hold a copy of stateReceiver.
  auto check = std::make_shared<check::Check>(
      check::Check::Parts{installer, report, manifest, stateReceiver, updateInterval, failureInterval, options.retry_sleep});

  // Positional aggregate initialisation in ReconcileParts' field order. With no add_hosts the
  // known hosts are empty, and without a hosts_file /etc/hosts is used.
  ReconcileParts reconcileParts{std::move(*registryClient),
                                std::move(*containerRuntime),
                                installer,
                                report,
                                currentModules,
                                consistency,
                                *baseline,
                                stateReceiver,
                                hosts ? hosts->known_hosts : std::vector<std::string>{},
                                hosts && hosts->hosts_file ? *hosts->hosts_file : std::string("/etc/hosts"),
                                settings.http.download_dir,
                                settings.check.delete_unused_images,
                                options.paths.initial_modules_file,
                                options.paths.notify_sleep_socket};
  // The executor of this coroutine becomes the one the completion tasks run on.
  const auto executor = co_await boost::asio::this_coro::executor;
  auto reconcile = buildReconcile(reconcileParts, executor, pool, options);
  // Positional aggregate initialisation: the empty braces leave those members default-constructed,
  // and the order must match StateOrchestrator's fields. reconcileParts is moved in only after
  // buildReconcile has read it.
  auto orchestrator = std::unique_ptr<StateOrchestrator>(new StateOrchestrator{std::move(senders),
                                                                               std::move(receivers),
                                                                               stateReceiver,
                                                                               provider,
                                                                               std::move(*connector),
                                                                               std::move(*baseline),
                                                                               backend,
                                                                               {},
                                                                               {},
                                                                               hsm,
                                                                               std::move(check),
                                                                               std::move(reconcileParts),
                                                                               std::move(reconcile),
                                                                               {},
                                                                               settings});
  UPD_INFO(kTarget, "Initialisation finished");
  co_return std::move(orchestrator);
}

#pragma GCC diagnostic pop

}  // namespace updater::states::state_orchestrator
