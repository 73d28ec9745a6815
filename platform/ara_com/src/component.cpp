/*
 * Constructing a component handle stores its name and calls Runtime::Get so that the process's
 * runtime exists; standalone is ignored.
 */
#include "ara/com/internal/runtime.h"
#include "ara/com/runtime.h"

namespace ac::com::runtime {

Component_singleton::Component_singleton(std::string name, bool /*standalone*/) : name_(std::move(name)) {
  ara::com::internal::Runtime::Get();
}

}  // namespace ac::com::runtime
