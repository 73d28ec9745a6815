#pragma once

#include <map>
#include <string>

namespace updater::states::current_modules {

// The baseline that the vehicle was built to: its hash (sent with the update
// list request and the completion report) and the entries of the baseline
// file.
struct TargetBaseline {
  std::string hash;
  std::map<std::string, std::string> entries;
  friend bool operator==(const TargetBaseline&, const TargetBaseline&) = default;
};

}  // namespace updater::states::current_modules
