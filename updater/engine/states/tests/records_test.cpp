/*
 * Tests the update records. A ChangeSet keeps distinct changes and collapses equal ones.
 * importImageRef rewrites build metadata. Debug forms mask the registry password and spread over
 * indented lines in alternate form. OrchestratorConfiguration prints its fields in declaration
 * order.
 */
#include <gtest/gtest.h>

#include "updater/common/debug/debug_writer.h"
#include "updater/engine/states/change_set.h"
#include "updater/engine/states/get_deployments_error.h"
#include "updater/engine/states/module.h"
#include "updater/engine/states/orchestrator_configuration.h"
#include "updater/engine/states/update_context.h"

namespace {

using updater::debug::debugString;
using updater::states::ChangeSet;
using updater::states::ChangeType;
using updater::states::Module;

// Builds a complete Module with a fixed image id, download reference and credentials. Its
// import_image_ref is derived from the registry, "apps/" plus the name, and the version, the same
// way the production helper derives it.
Module module(std::string name, std::string version) {
  Module m;
  m.name = std::move(name);
  m.version = std::move(version);
  m.image_id = "sha256:1";
  m.download_ref.image_ref = {"registry.example", "apps/" + m.name, "sha256:abc"};
  m.download_ref.credentials = {"registry.example", "robot", "s3cret-pw"};
  m.import_image_ref = updater::states::importImageRef("registry.example", "apps/" + m.name, m.version);
  return m;
}

TEST(UpdUpdateRecords, ChangeSetKeepsDistinctModulesAndCollapsesDuplicates) {
  Module a = module("nav", "1.0");
  a.parameters = updater::states::ModuleParameters{};
  a.parameters->security_options = std::vector<std::string>{"no-new-privileges"};
  // b is a copy of a that differs only in security_options. Module equality looks at nested
  // parameters, so the two are unequal.
  Module b = a;
  b.parameters->security_options = std::vector<std::string>{"seccomp=unconfined"};
  EXPECT_NE(a, b);

  ChangeSet set;
  set.changes.insert(ChangeType::Add{a});
  set.changes.insert(ChangeType::Add{b});
  set.changes.insert(ChangeType::Remove{"old", "0.9"});
  set.changes.insert(ChangeType::Remove{"old", "0.9"});
  set.changes.insert(ChangeType::Unchanged{a});
  // Five inserts, but the second Remove equals the first and collapses into it. Add{a}, Add{b},
  // Remove and Unchanged{a} remain, which gives 4.
  EXPECT_EQ(set.changes.size(), 4u);

  ChangeSet other;
  other.changes.insert(ChangeType::Unchanged{a});
  other.changes.insert(ChangeType::Remove{"old", "0.9"});
  other.changes.insert(ChangeType::Add{b});
  // other lacks only Add{a}. Inserting it makes the two sets equal, although the inserts came in a
  // different order.
  EXPECT_NE(set, other);
  other.changes.insert(ChangeType::Add{a});
  EXPECT_EQ(set, other);
  // Another variant with the same module is another change.
  EXPECT_FALSE(ChangeType(ChangeType::Add{a}) == ChangeType(ChangeType::Unchanged{a}));
}

TEST(UpdUpdateRecords, BuildMetadataOfTheVersionBecomesRP) {
  // Each '+' becomes "-RP-", so "1+2+3" turns into "1-RP-2-RP-3". The repository may contain
  // slashes, which stay as they are.
  EXPECT_EQ(updater::states::importImageRef("reg", "repo", "1.2.3+build.7"), "reg/repo:1.2.3-RP-build.7");
  EXPECT_EQ(updater::states::importImageRef("reg", "a/b", "1+2+3"), "reg/a/b:1-RP-2-RP-3");
  // A default Module starts with startup_order 1, not 0.
  EXPECT_EQ(Module{}.startup_order, 1u);
}

TEST(UpdUpdateRecords, DebugFormsNeverShowTheRegistryPassword) {
  Module m = module("nav", "1.2.3+4");
  // Parameters hold one env pair, cpu_shares 512, no memory limit, one UDP binding from container
  // port 80 to host port 8080 on loopback, and no security options.
  m.parameters = updater::states::ModuleParameters{{{"A", "1"}}, 512, std::nullopt, {{80, 8080, "127.0.0.1", updater::states::Protocol::Udp}}, std::nullopt};
  const std::string compact = debugString(m);
  // Optional fields print as Some(...) or None. The credentials show server and username, but the
  // password only as asterisks. The version "1.2.3+4" becomes "1.2.3-RP-4" in the import ref.
  EXPECT_EQ(compact,
            "Module { name: \"nav\", version: \"1.2.3+4\", image_id: \"sha256:1\", parameters: Some(ModuleParameters { "
            "env: [(\"A\", \"1\")], cpu_shares: Some(512), memory_limit: None, port_bindings: [PortMapping { "
            "container_port: 80, host_port: 8080, host_ip: Some(\"127.0.0.1\"), protocol: Udp }], security_options: "
            "None }), startup_order: 1, download_ref: DownloadRef { image_ref: RepoImageRef { registry: "
            "\"registry.example\", repository: \"apps/nav\", repo_digest: \"sha256:abc\" }, credentials: (server: "
            "registry.example, username: robot, password: ******* ) }, import_image_ref: "
            "\"registry.example/apps/nav:1.2.3-RP-4\" }");

  updater::states::context::UpdateContext context;
  context.update = updater::states::context::Update{};
  context.update->desired_state.modules.push_back(m);
  // The module is reachable twice, through desired_state and through the Update change. The
  // password must be masked on both paths.
  context.update->change_set.changes.insert(ChangeType::Update{"1.0", m});
  // Checks the compact form and the alternate form, since each one formats nested values
  // separately.
  for (bool alternate : {false, true}) {
    const auto text = debugString(context, alternate);
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
    EXPECT_NE(text.find("password: ******* )"), std::string::npos) << text;
  }
}

TEST(UpdUpdateRecords, AlternateFormSpreadsOverIndentedLines) {
  using updater::states::check::GetDeploymentsError;
  const GetDeploymentsError parsing{GetDeploymentsError::ParsingFailed{"u-1", updater::Error("missing field `header`")}};
  // The alternate form puts each field on its own line with four spaces per level. Even the single
  // value inside Some gets its own indented line and a trailing comma.
  EXPECT_EQ(parsing.toString(),
            "ParsingFailed {\n"
            "    update_id: Some(\n"
            "        \"u-1\",\n"
            "    ),\n"
            "    err: \"missing field `header`\",\n"
            "}");
  // A variant without fields prints only its name.
  EXPECT_EQ(GetDeploymentsError(GetDeploymentsError::NotModified{}).toString(), "NotModified");
  // An empty sequence stays "[]" in the alternate form, not an opened and closed block.
  EXPECT_EQ(debugString(std::vector<int>{}, true), "[]");
}

TEST(UpdUpdateRecords, OrchestratorConfigurationShowsItsFieldsInOrder) {
  // The watch receiver prints as Receiver(...) around the URL it currently holds.
  auto [sender, receiver] = updater::runtime::makeWatch(*updater::url::Url::parse("https://backend.example/"));
  const updater::states::state_orchestrator::orchestrator_config::OrchestratorConfiguration config{receiver, "MOS",
                                                                                                   "WVW123"};
  EXPECT_EQ(debugString(config),
            "OrchestratorConfiguration { base_url: Receiver(\"https://backend.example/\"), client_cert_tag: \"MOS\", "
            "vin: \"WVW123\" }");
}

}  // namespace
