/*
 * Defines the per-thread connection marker, empty until a CallbackScope sets it.
 */
#include "sdk/src/connector/callback_scope.h"

namespace fennic::clsdk {

thread_local const VehicleConnector* CallbackScope::current_ = nullptr;

}  // namespace fennic::clsdk
