/*
 * Writes panic records and ends the program through an action that can be replaced.
 */
#include "updater/engine/runtime/panic.h"

#include <pthread.h>

#include <cstdlib>
#include <mutex>

#include "updater/common/log/log.h"

namespace updater::runtime {

namespace {
std::mutex g_actionMutex;
std::function<void()> g_endAction;  // guarded by g_actionMutex
}  // namespace

std::string currentThreadName() {
  char name[32] = {};
  // The buffer is zeroed, so both a failed lookup and an empty name give "<unnamed>".
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

void logPanic(std::string_view message, const std::source_location& where) {
  UPD_ERROR("panic", "thread '{}' panicked at '{}': {}:{}", currentThreadName(), message, where.file_name(),
            where.line());
}

std::string panicMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    // Covers exceptions that do not derive from std::exception.
    return "Box<Any>";
  }
}

void setEndProgramAction(std::function<void()> action) {
  std::lock_guard lock(g_actionMutex);
  g_endAction = std::move(action);
}

void endProgram() {
  std::function<void()> action;
  {
    std::lock_guard lock(g_actionMutex);
    // The action is copied and then run outside the lock, so an action that calls
    // setEndProgramAction does not deadlock.
    action = g_endAction;
  }
  if (action) action();
  // The status is 101 even if the action returns, and std::_Exit runs no atexit handlers or static
  // destructors.
  std::_Exit(101);
}

void fatal(std::string_view message, const std::source_location& where) {
  logPanic(message, where);
  endProgram();
}

}  // namespace updater::runtime
