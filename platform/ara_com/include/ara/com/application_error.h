// Application errors: the negative answers an interface declares for its
// methods. A method answers with one by storing it in its promise as an
// exception.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace ac::com::cpp_binding {

class Application_error_exception : public std::exception {
 public:
  ~Application_error_exception() override = default;
  const char* what() const noexcept override = 0;
  virtual std::int32_t error_code() const noexcept = 0;
  // The error's data as they cross to the caller.
  virtual std::vector<std::uint8_t> serialize() const = 0;
};

}  // namespace ac::com::cpp_binding

namespace ara::com {

// An application error as a caller in another process receives it: the
// callee's text, code and data bytes, without the callee's class.
class ApplicationError : public ac::com::cpp_binding::Application_error_exception {
 public:
  ApplicationError(std::string text, std::int32_t code, std::vector<std::uint8_t> data)
      : text_(std::move(text)), code_(code), data_(std::move(data)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  std::int32_t error_code() const noexcept override { return code_; }
  std::vector<std::uint8_t> serialize() const override { return data_; }

 private:
  std::string text_;
  std::int32_t code_;
  std::vector<std::uint8_t> data_;
};

}  // namespace ara::com
