/*
 * Wires up the image download test world. Members are built in declaration order, so the PKI and
 * the podman service are ready before the constructor body runs. The body points HSM_STORE_DIR at
 * the PKI folder and starts the test registry on the registry certificate with the pulling user.
 * It then creates a four-thread pool, the engine client on podman's socket and the registry's
 * HTTPS client. push archives layers, pushes them and reads back the stored manifest, and item and
 * services hand these pieces to the OCI downloader.
 */
#include "updater/backend/testing/image_world.h"

#include <cstdlib>
#include <stdexcept>

#include "testing/child_process.h"
#include "updater/backend/containerruntime/docker_runtime_client.h"
#include "updater/backend/testing/registry_client.h"

namespace updater::backend_testing {

ImageWorld::ImageWorld() {
  ::setenv("HSM_STORE_DIR", pki.dir().path().c_str(), 1);
  // The registry's token service trusts bundle_root, the same root the registry certificate chains
  // to.
  registry = std::make_unique<sim::TestRegistry>(sim::TestRegistryOptions{
      pki.file("registry.cert.pem"), pki.file("registry.key.pem"), pki.file("bundle_root.cert.pem")});
  registry->addUser(kUser, kPassword);
  pool = std::make_unique<boost::asio::thread_pool>(4);
  // podman is a member already constructed, so its socket exists by now.
  auto docker = containerruntime::docker::create_docker_client(podman.address(), *pool);
  // A failed client creation aborts construction with the error text.
  if (!docker) throw std::runtime_error(docker.error());
  runtime = *docker;
  // registryClient reads the HSM store named by HSM_STORE_DIR, which is why the variable is set at
  // the top of the body.
  client = std::make_unique<http_client::HttpClient>(registryClient());
}

ImageWorld::~ImageWorld() {
  // Jobs still running refer to the clients.
  pool->join();
}

PushedImage ImageWorld::push(const std::vector<TestLayer>& layers, const std::string& repository,
                             const std::string& tag) {
  // Archive name from the last path segment plus the tag: "team/app" with "v1" gives "app_v1".
  // With no '/', rfind returns npos, npos + 1 wraps to 0, and the whole repository is used.
  const std::string archive = makeDockerArchive(images, repository.substr(repository.rfind('/') + 1) + "_" + tag, layers);
  PushedImage pushed;
  pushed.repository = repository;
  pushed.digest = registry->push(archive, repository + ":" + tag);
  // The manifest is read from the registry's own blob file for the digest, so it is exactly what
  // is stored.
  pushed.manifest = nlohmann::json::parse(edge_testing::readFile(registry->blobFile(pushed.digest)));
  pushed.image = registry->host() + "/" + repository + ":" + tag;
  return pushed;
}

downloader::oci::OciDownloadItem ImageWorld::item(const std::string& name, const std::string& version,
                                                  const PushedImage& pushed) const {
  return {name, version, registry->host(), pushed.repository, pushed.digest, {registry->host(), kUser, kPassword},
          pushed.image};
}

downloader::oci::download::Services ImageWorld::services() const {
  // The last service is a wait callback that returns at once, so no time is spent waiting.
  return {*client, runtime, pool.get(), [](std::chrono::seconds, const std::atomic<bool>&) {}};
}

// Podman's Go-template format prints each image as repository:tag.
std::string ImageWorld::podmanTags() const { return podman.run("images --format '{{.Repository}}:{{.Tag}}'"); }

}  // namespace updater::backend_testing
