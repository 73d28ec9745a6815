#include "startkeeper/shared/vcs_info.h"

namespace kx_corVane {

void VcsInfo::setHostAndPort(const std::string& host, int port) {
  std::lock_guard lock(m_);
  values_.host = host;
  values_.port = port;
}

void VcsInfo::setVin(const std::string& vin) {
  std::lock_guard lock(m_);
  values_.vin = vin;
}

VcsInfo::Values VcsInfo::get() const {
  std::lock_guard lock(m_);
  return values_;
}

VcsInfo& getVcsInfo() {
  static VcsInfo info;
  return info;
}

}  // namespace kx_corVane
