// Panics: an exception that escapes a task, or a broken internal invariant.
// Each is written as one error record with the target "panic":
//   thread '<name>' panicked at '<message>': <file>:<line>
#pragma once

#include <exception>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace updater::runtime {

// Name of the calling thread, "<unnamed>" for a thread without one.
std::string currentThreadName();

void logPanic(std::string_view message, const std::source_location& where);
// The text of an exception, "Box<Any>" when it carries none.
std::string panicMessage(const std::exception_ptr& error);

// Ends the program after a panic that a Part lets end it (exit status 101).
// Tests replace the action to observe it.
[[noreturn]] void endProgram();
void setEndProgramAction(std::function<void()> action);

// A fatal internal error: logs the panic record and ends the program.
[[noreturn]] void fatal(std::string_view message, const std::source_location& where = std::source_location::current());

}  // namespace updater::runtime
