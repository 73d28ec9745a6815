// A topic of an operation in flight, kept under its message id until the
// acknowledgement comes.
#pragma once

#include <string>

namespace fennic::clsdk {

struct Topic {
  std::string topic;     // exactly as subscribed or published
  bool request = false;  // belongs to a request
};

}  // namespace fennic::clsdk
