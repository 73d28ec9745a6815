#include "updater/engine/runtime/runtime.h"

namespace updater::runtime {

Runtime::Runtime(std::size_t blockingThreads) : m_pool(blockingThreads) {}

Runtime::~Runtime() {
  // Tasks first: an abandoned blocking job only posts into the io_context,
  // which is still alive while the pool joins.
  m_context.stop();
  m_pool.join();
}

}  // namespace updater::runtime
