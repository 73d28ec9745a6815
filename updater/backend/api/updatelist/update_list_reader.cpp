/*
 * Reads the update list by recursive descent with one function per type: each drives readRecord
 * with a callback for every member name, keeps what it reads in optionals, and then calls require
 * for the required members in declaration order, so the first missing one is named. The one-kind
 * choices, downloader and installer, go through readChoice. Every check fails by throwing
 * JsonError through the reader; read catches it once at the top and returns it as the unexpected
 * result. The two public entry points differ only in the bytes flag handed to JsonReader.
 */
#include "updater/backend/api/updatelist/update_list_reader.h"

#include "updater/backend/api/updatelist/record_reader.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace updater::api::updatelist {
namespace {

// Upper bounds for readUnsigned; the type name passed with them appears in its refusal, as in
// "invalid value: integer `65536`, expected u16".
constexpr std::uint64_t kU16 = std::numeric_limits<std::uint16_t>::max();
constexpr std::uint64_t kU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64 = std::numeric_limits<std::uint64_t>::max();

// A choice record: exactly one member, named as the kind.
template <typename ReadKind>
void readChoice(JsonReader& r, std::string_view kind, ReadKind&& readKind) {
  // Peeks so a bare string can be told from a record. A string naming the kind is refused as a
  // unit variant, any other as an unknown variant; fail throws, so neither case falls through.
  const char ch = r.peek();
  if (ch == '"') {
    const std::string name = r.readString("a string");
    if (name == kind) r.fail("invalid type: unit variant, expected newtype variant");
    r.fail("unknown variant `" + name + "`, expected `" + std::string(kind) + "`");
  }
  // Any other value is skipped whole first, so the refusal is reported at its end: for
  // "downloader":[1] the column is that of the closing bracket.
  if (ch != '{') {
    r.skipValue();
    r.fail("expected value");
  }
  r.beginObject("a map");
  std::string name;
  // An empty record has no kind to read.
  if (!r.nextMember(name)) r.fail("expected value");
  if (name != kind) r.fail("unknown variant `" + name + "`, expected `" + std::string(kind) + "`");
  readKind();
  // A second member is refused as soon as its name is read, before its value: {"corVane":{},"x":
  // is where the fault is reported.
  if (r.nextMember(name)) r.fail("expected `}` after the one variant, found member `" + name + "`");
}

HeaderModules readHeaderModules(JsonReader& r) {
  std::optional<std::string> hash;
  readRecord(r, "struct HeaderModules", [&](const std::string& name) {
    if (name == "hash") {
      hash = readText(r);
    } else {
      r.skipValue();
    }
  });
  // The hash is required but may be an empty string.
  require(r, hash, "hash");
  return {*hash};
}

Header readHeader(JsonReader& r) {
  std::optional<HeaderModules> modules;
  readRecord(r, "struct Header", [&](const std::string& name) {
    if (name == "modules") {
      modules = readHeaderModules(r);
    } else {
      r.skipValue();
    }
  });
  require(r, modules, "modules");
  return {*modules};
}

// All three members are required strings; the password is kept in full here and masked only when
// rendered.
DockerCredentials readCredentials(JsonReader& r) {
  std::optional<std::string> server, username, password;
  readRecord(r, "struct DockerCredentials", [&](const std::string& name) {
    if (name == "server") {
      server = readText(r);
    } else if (name == "username") {
      username = readText(r);
    } else if (name == "password") {
      password = readText(r);
    } else {
      r.skipValue();
    }
  });
  require(r, server, "server");
  require(r, username, "username");
  require(r, password, "password");
  return {*server, *username, *password};
}

OciDownloader readOciDownloader(JsonReader& r) {
  std::optional<RepoImageRef> registry;
  std::optional<DockerCredentials> credentials;
  std::optional<std::string> imageId;
  readRecord(r, "struct OciDownloader", [&](const std::string& name) {
    if (name == "registry") {
      registry = read_imageref(r);
    } else if (name == "credentials") {
      credentials = readCredentials(r);
    } else if (name == "imageId") {
      imageId = readText(r);
    } else {
      r.skipValue();
    }
  });
  require(r, registry, "registry");
  require(r, credentials, "credentials");
  require(r, imageId, "imageId");
  return {*registry, *credentials, *imageId};
}

// Names are exact and case sensitive, so TCP is refused; a non-string fails inside readString with
// "expected a string".
PortMappingProtocol readProtocol(JsonReader& r) {
  const std::string text = r.readString("a string");
  if (text == "tcp") return PortMappingProtocol::Tcp;
  if (text == "udp") return PortMappingProtocol::Udp;
  r.fail("unknown variant `" + text + "`, expected `tcp` or `udp`");
}

PortMapping readPortMapping(JsonReader& r) {
  std::optional<std::uint16_t> containerPort, hostPort;
  std::optional<std::string> hostIp;
  std::optional<PortMappingProtocol> protocol;
  readRecord(r, "struct PortMapping", [&](const std::string& name) {
    if (name == "containerPort") {
      // With kU16 as bound readUnsigned refuses anything above 65535, so the cast keeps the value;
      // containerPort has no lower limit, so 0 is read.
      containerPort = static_cast<std::uint16_t>(r.readUnsigned(kU16, "u16"));
    } else if (name == "hostPort") {
      hostPort = read_host_port(r);
    } else if (name == "hostIp") {
      // A null hostIp is left empty, the same as an absent one.
      if (!r.takeNull()) hostIp = readText(r);
    } else if (name == "protocol") {
      protocol = readProtocol(r);
    } else {
      r.skipValue();
    }
  });
  require(r, containerPort, "containerPort");
  require(r, hostPort, "hostPort");
  require(r, protocol, "protocol");
  return {*containerPort, *hostPort, hostIp, *protocol};
}

// Not a record, so repeated names are merged instead of refused: a repeated name keeps its first
// slot and takes the later value, so {"A":"1","B":"x","A":"2"} gives (A,2),(B,x). Each lookup
// scans the entries read so far.
std::vector<std::pair<std::string, std::string>> readEnv(JsonReader& r) {
  std::vector<std::pair<std::string, std::string>> env;
  r.beginObject("a map");
  std::string name;
  while (r.nextMember(name)) {
    // Values must be strings; {"A":1} is refused by readText as an integer.
    std::string value = readText(r);
    auto existing = std::find_if(env.begin(), env.end(), [&](const auto& entry) { return entry.first == name; });
    if (existing != env.end()) {
      existing->second = std::move(value);
    } else {
      env.emplace_back(name, std::move(value));
    }
  }
  return env;
}

ModuleParameters readModuleParameters(JsonReader& r) {
  ModuleParameters parameters;
  readRecord(r, "struct ModuleParameters", [&](const std::string& name) {
    const bool listed = name == "env" || name == "cpuShares" || name == "memoryLimit" || name == "portBindings" ||
                        name == "securityOptions";
    // Unknown members are skipped before the null check, so whatever they hold is ignored.
    if (!listed) {
      r.skipValue();
      return;
    }
    // A null listed member stays empty, as if absent.
    if (r.takeNull()) return;
    if (name == "env") {
      parameters.env = readEnv(r);
    } else if (name == "cpuShares") {
      parameters.cpu_shares = static_cast<std::uint32_t>(r.readUnsigned(kU32, "u32"));
    } else if (name == "memoryLimit") {
      parameters.memory_limit = r.readUnsigned(kU64, "u64");
    } else if (name == "portBindings") {
      parameters.port_bindings = readList(r, [&] { return readPortMapping(r); });
    } else if (name == "securityOptions") {
      parameters.security_options = readList(r, [&] { return readText(r); });
    }
  });
  return parameters;
}

// No member is required: an empty corVane record gives settings equal to CorvaneSettings{}.
CorvaneSettings readCorvaneSettings(JsonReader& r) {
  CorvaneSettings settings;
  readRecord(r, "struct CorvaneSettings", [&](const std::string& name) {
    if (name == "startupOrder") {
      if (!r.takeNull()) settings.startup_order = static_cast<std::uint32_t>(r.readUnsigned(kU32, "u32"));
    } else if (name == "additionalProperties") {
      if (!r.takeNull()) settings.module_parameters = readModuleParameters(r);
    } else {
      r.skipValue();
    }
  });
  return settings;
}

Module readModule(JsonReader& r) {
  std::optional<std::string> name, version;
  std::optional<Downloader> downloader;
  std::optional<Installer> installer;
  // The parameter is called member so it does not hide the name optional.
  readRecord(r, "struct Module", [&](const std::string& member) {
    if (member == "name") {
      name = readText(r);
    } else if (member == "version") {
      version = readText(r);
    } else if (member == "downloader") {
      // The lambda assigns downloader only after readChoice has checked the kind's name.
      readChoice(r, "Oci", [&] { downloader = Downloader{readOciDownloader(r)}; });
    } else if (member == "installer") {
      readChoice(r, "corVane", [&] { installer = Installer{readCorvaneSettings(r)}; });
    } else {
      r.skipValue();
    }
  });
  require(r, name, "name");
  require(r, version, "version");
  require(r, downloader, "downloader");
  require(r, installer, "installer");
  return {*name, *version, *downloader, *installer};
}

tl::expected<UpdateList, JsonError> read(std::string_view input, bool bytes) {
  // The bytes flag decides whether strings are checked as UTF-8; only byte input refuses a stray
  // 0xff.
  JsonReader r(input, bytes);
  try {
    std::optional<std::vector<Module>> modules;
    std::optional<Header> header;
    readRecord(r, "struct UpdateList", [&](const std::string& name) {
      if (name == "modules") {
        modules = readList(r, [&] { return readModule(r); });
      } else if (name == "header") {
        header = readHeader(r);
      } else {
        r.skipValue();
      }
    });
    require(r, modules, "modules");
    require(r, header, "header");
    // Runs after the requires and refuses anything but white space after the top-level object: a
    // trailing x or a second {} both fail with trailing characters.
    r.finish();
    return UpdateList{std::move(*modules), std::move(*header)};
  } catch (const JsonError& error) {
    return tl::unexpected(error);
  }
}

}  // namespace

// Two checks: readUnsigned refuses anything outside u16, then values below 1024 are refused with a
// message naming the port, so 1023 fails here and 65536 fails as u16.
std::uint16_t read_host_port(JsonReader& reader) {
  const std::uint64_t port = reader.readUnsigned(kU16, "u16");
  if (port < 1024) {
    reader.fail("invalid value: integer `" + std::to_string(port) +
                "`, expected hostport in portbinding must be at least 1024");
  }
  return static_cast<std::uint16_t>(port);
}

// Splits at the first @ into name part and digest, then the name part at its first slash into
// registry and repository: "reg.io/repo/x@sha256:ab" gives reg.io, repo/x and sha256:ab. The
// missing-slash message quotes only the name part, so "x@y/w" is refused as "x", its slash lying
// in the digest.
RepoImageRef read_imageref(JsonReader& reader) {
  const std::string text = reader.readString("a string");
  const auto at = text.find('@');
  if (at == std::string::npos) {
    reader.fail("invalid value: string \"" + text + "\", expected imageref must contain an @ separator for the repo digest");
  }
  const std::string namePart = text.substr(0, at);
  const auto slash = namePart.find('/');
  if (slash == std::string::npos) {
    reader.fail("invalid value: string \"" + namePart + "\", expected imageref must contain an / separator for the registry");
  }
  return {namePart.substr(0, slash), namePart.substr(slash + 1), text.substr(at + 1)};
}

tl::expected<UpdateList, JsonError> read_update_list_text(std::string_view text) { return read(text, false); }

tl::expected<UpdateList, JsonError> read_update_list_bytes(std::string_view bytes) { return read(bytes, true); }

}  // namespace updater::api::updatelist
