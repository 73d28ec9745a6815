/*
 * Builds test certificates by running the make_test_cert tool with flags derived from the options,
 * and reads files back as raw bytes. The issuer, key usage, extended key usage and subject
 * alternative name flags are passed only when their options are non-empty. The tool's output goes
 * to a log file beside the certificate, and that log becomes the exception text when the tool does
 * not report success.
 */
#include "testing/test_cert.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testing/child_process.h"

namespace edge_testing {

void makeTestCert(const std::string& dir, const std::string& name, const TestCertOptions& options) {
  // An empty commonName falls back to the file name, so a certificate made as "root" gets the CN
  // root.
  std::vector<std::string> args{
      "--dir", dir, "--name", name, "--cn", options.commonName.empty() ? name : options.commonName, "--key",
      options.key, "--not-before-days", std::to_string(options.notBeforeDays), "--not-after-days",
      std::to_string(options.notAfterDays)};
  if (!options.issuer.empty()) args.insert(args.end(), {"--issuer", options.issuer});
  if (options.ca) args.push_back("--ca");
  if (!options.basicConstraints) args.push_back("--no-basic-constraints");
  if (!options.keyUsage.empty()) args.insert(args.end(), {"--key-usage", options.keyUsage});
  if (!options.extendedKeyUsage.empty()) args.insert(args.end(), {"--eku", options.extendedKeyUsage});
  if (!options.subjectAltNames.empty()) args.insert(args.end(), {"--san", options.subjectAltNames});
  const std::string log = dir + "/" + name + ".make.log";
  ChildProcess tool(EDGE_TESTING_DIR "/make_test_cert", args, {}, log);
  if (tool.waitForExit(std::chrono::seconds(60)) != 0) {
    throw std::runtime_error("makeTestCert " + name + " failed: " + readFile(log));
  }
}

std::vector<unsigned char> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A stream that failed to open yields no characters, so an unreadable path gives an empty
  // vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace edge_testing
