// Test support: the proxy's logger installed as the program installs it
// ("HTTP", every level), and the messages of the records written meanwhile.
#pragma once

#include <ara/log/logging.h>

#include <string>
#include <vector>

namespace tunnel_gate::testing {

class Log_capture {
 public:
  Log_capture();
  Log_capture(const Log_capture&) = delete;
  Log_capture& operator=(const Log_capture&) = delete;

  // The message of every record, without the thread and call-site prefix.
  std::vector<std::string> messages() const;
  bool logged(const std::string& message) const;
  // Whether any record's text holds the fragment anywhere.
  bool mentions(const std::string& fragment) const;
  void clear();

 private:
  ara::log::testing::CaptureRecords m_records;
};

}  // namespace tunnel_gate::testing
