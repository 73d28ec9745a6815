// Controls of the HSM stand-in for tests: call counters, injected failures,
// a contract breach, a delay per call and a detector of concurrent entry.
// They act on the whole process, like the library itself.
#pragma once

#include <chrono>
#include <cstddef>

namespace hsm_security_lib::testing {

enum class Function {
  InitCrypto,
  CleanCrypto,
  GetData,
  GetPublicKey,
  SignWithoutHash,
  StoreData,
  DeleteData,
};

// Sets every counter and control back to its start value.
void reset();

// How often the function was called since the last reset().
std::size_t calls(Function function);

// The next n calls of the function return false without doing anything.
void failNext(Function function, std::size_t n);

// Calls of the function that succeed report an output length of 20001 (a
// breach of the library's contract); nothing beyond 20000 bytes is written.
void reportOversizedLength(Function function, bool on);

// Every call (InitCrypto and CleanCrypto included) stays inside the library
// this long, so that calls from several threads would overlap if the caller
// let them.
void setDelay(std::chrono::microseconds delay);

// True once two threads were inside the library at the same time.
bool overlapSeen();

}  // namespace hsm_security_lib::testing
