// An update's steps done by hand with the peers' own tools, which the
// updater's benchmarks set beside the updater: the shell commands, and the
// random layer contents both sides install.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace bench::by_hand {

// Random bytes, so that no layer compresses or repeats an earlier one.
inline std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// skopeo copies the image from the registry (trusting the CA files in
// certDir, with "user:password") into a docker archive tagged `tag`.
inline std::string copyToArchive(const std::string& home, const std::string& credentials, const std::string& certDir,
                                 const std::string& image, const std::string& archive, const std::string& tag) {
  return "HOME='" + home + "' skopeo --insecure-policy copy -q --src-creds " + credentials + " --src-cert-dir '" +
         certDir + "' docker://" + image + " docker-archive:'" + archive + "':" + tag;
}

// curl hands the archive to podman's images/load.
inline std::string loadIntoPodman(const std::string& podmanSocket, const std::string& archive) {
  return "curl -sSf -o /dev/null -H 'Content-Type: application/x-tar' --unix-socket '" + podmanSocket +
         "' --data-binary @'" + archive + "' http://d/v3.0.0/images/load";
}

// curl puts the deployment document to deployd.
inline std::string putDeployment(const std::string& deploydSocket, const std::string& document) {
  return "curl -sSf -o /dev/null --unix-socket '" + deploydSocket + "' -X PUT --data-binary @'" + document +
         "' 'http://localhost/deployment/configinfo?api-version=2021-09-30-preview'";
}

}  // namespace bench::by_hand
