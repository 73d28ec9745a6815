// What a request still waits for: the SUBACK of its response topic and its
// PUBACK.
#pragma once

#include "clsdk/status.h"

namespace fennic::clsdk {

struct RequestMapValue {
  bool subscriptionAcknowledged = false;
  AckStatus subscriptionStatus = AckStatus::Error;
  bool publicationAcknowledged = false;
  AckStatus publicationStatus = AckStatus::Error;
};

}  // namespace fennic::clsdk
