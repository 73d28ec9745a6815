/*
 * Checks derive_change_set against a table of desired module lists and installed descriptors, each
 * row named after the matching rule it pins down. The module and installed helpers let entries
 * differ only in name and version, so equal pairs make equal values. The set helper builds the
 * expected ChangeSet by inserting each change into its changes container. The loop compares the
 * derived set with that value row by row.
 */
#include "updater/engine/states/check/change_set_derivation.h"

#include <gtest/gtest.h>

namespace {

using updater::installer::ModuleDescriptor;
using updater::installer::ModuleDescriptors;
using updater::states::ChangeSet;
using updater::states::ChangeType;
using updater::states::Module;
using updater::states::check::derive_change_set;

Module module(const std::string& name, const std::string& version) {
  Module m;
  m.name = name;
  m.version = version;
  // The reference follows from name and version, e.g. "r/a:1" for ("a", "1"), so a module listed
  // twice is an identical value and can collapse into one Add.
  m.import_image_ref = "r/" + name + ":" + version;
  return m;
}

ModuleDescriptor installed(const std::string& name, const std::string& version) {
  // Every field but name and version is the same for each entry, so installed("x", "1") twice
  // gives two equal descriptors, which the last row collapses into one Remove.
  return ModuleDescriptor{name, version, "image-" + name, "{}", 1, false};
}

ChangeSet set(std::initializer_list<ChangeType> changes) {
  ChangeSet s;
  for (const auto& c : changes) s.changes.insert(c);
  return s;
}

TEST(ChangeSetDerivation, MatchesModulesByNameAndVersion) {
  struct Case {
    const char* name;
    std::vector<Module> desired;
    ModuleDescriptors installed;
    ChangeSet expected;
  };
  // In the fourth row, ("a", "1") comes before ("a", "2"), so desired a 2 becomes an Update from
  // "1" and the later entry gets no Remove; ("b", "0") after ("b", "1") is dropped the same way.
  const Case cases[] = {
      {"both empty", {}, {}, set({})},
      {"identical lists are all unchanged, not empty",
       {module("a", "1"), module("b", "2")},
       {installed("b", "2"), installed("a", "1")},
       set({ChangeType::Unchanged{module("a", "1")}, ChangeType::Unchanged{module("b", "2")}})},
      {"add, update and remove",
       {module("new", "1"), module("up", "2")},
       {installed("up", "1"), installed("gone", "7")},
       set({ChangeType::Add{module("new", "1")}, ChangeType::Update{"1", module("up", "2")},
            ChangeType::Remove{"gone", "7"}})},
      {"the first installed entry of a name decides; the second is not removed",
       {module("a", "2"), module("b", "1")},
       {installed("a", "1"), installed("a", "2"), installed("b", "1"), installed("b", "0")},
       set({ChangeType::Update{"1", module("a", "2")}, ChangeType::Unchanged{module("b", "1")}})},
      {"names and versions compare byte for byte",
       {module("A", "1.0")},
       {installed("a", "1.0"), installed("A", "1.00")},
       set({ChangeType::Update{"1.00", module("A", "1.0")}, ChangeType::Remove{"a", "1.0"}})},
      {"a desired module listed twice collapses into one change",
       {module("a", "1"), module("a", "1")},
       {},
       set({ChangeType::Add{module("a", "1")}})},
      {"installed entries repeated exactly collapse into one removal",
       {},
       {installed("x", "1"), installed("x", "1")},
       set({ChangeType::Remove{"x", "1"}})},
  };
  // The row's name is streamed into the failure message so that a mismatch names its case.
  for (const auto& c : cases) {
    EXPECT_EQ(derive_change_set(c.desired, c.installed), c.expected) << c.name;
  }
}

}  // namespace
