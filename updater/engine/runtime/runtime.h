// The engine's task runtime: one io_context run on the calling (main) thread,
// so no two engine tasks run in parallel, and a small pool of threads for
// blocking jobs (file reads, name lookups, HSM reads, the SDK's blocking
// connect), which tasks await through `runBlocking`.
#pragma once

#include <cstddef>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

namespace updater::runtime {

class Runtime {
 public:
  explicit Runtime(std::size_t blockingThreads = 4);
  // Pending tasks are dropped; running blocking jobs are waited for.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& context() noexcept { return m_context; }
  boost::asio::io_context::executor_type executor() noexcept { return m_context.get_executor(); }
  boost::asio::thread_pool& blockingPool() noexcept { return m_pool; }

 private:
  boost::asio::io_context m_context{1};
  boost::asio::thread_pool m_pool;
};

}  // namespace updater::runtime
