// The runtime as a component sees it.
#pragma once

#include <string>

namespace ac::com::runtime {

// A component's handle on the process's runtime: creating one makes sure the
// runtime (its workers, and its socket when ARA_COM_SOCKET is set) runs. The
// runtime lives until the process ends.
class Component_singleton {
 public:
  Component_singleton(std::string name, bool standalone);
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace ac::com::runtime
