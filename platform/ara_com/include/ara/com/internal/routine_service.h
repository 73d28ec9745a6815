// The binding shared by the five routine services: they have one shape and
// differ only in their names, so one template serves all of them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ara/com/application_error.h"
#include "ara/com/internal/diag_codec.h"
#include "ara/com/skeleton.h"
#include "ara/com/types.h"

namespace ara::com::internal {

// A text usable as a template argument.
template <std::size_t N>
struct Name {
  char text[N]{};
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

// A routine service interface; ShortName is the interface's own name,
// QualifiedName the fully qualified one under which it is offered.
template <Name ShortName, Name QualifiedName>
class RoutineService {
 public:
  static constexpr std::string_view kShortName = ShortName.view();
  static constexpr std::string_view kServiceName = QualifiedName.view();

  using MetaInfo = ara::com::MetaInfo;

  // Method ids in the binding's order.
  enum MethodId : std::uint16_t { kCancel = 0, kRequestResults = 1, kStart = 2, kStop = 3 };

  struct RequestResults {
    struct Output {
      // The routine's packed status byte.
      std::uint8_t routineStatus = 0;
    };
  };

  // The negative answer of a method: one NRC slot per method, in the order
  // RequestResults, Start, Stop; a failing method fills its own slot and
  // leaves 0xFF in the others.
  class UDSServiceFailed : public ac::com::cpp_binding::Application_error_exception {
   public:
    static constexpr std::int32_t kErrorCode = 2;

    UDSServiceFailed(std::uint8_t requestResultsNrc, std::uint8_t startNrc, std::uint8_t stopNrc)
        : text_(std::string(kShortName) + "::UDSServiceFailed::2"),
          data_{requestResultsNrc, startNrc, stopNrc} {}

    const char* what() const noexcept override { return text_.c_str(); }
    std::int32_t error_code() const noexcept override { return kErrorCode; }
    std::vector<std::uint8_t> serialize() const override { return {data_.begin(), data_.end()}; }

    std::uint8_t requestResultsNrc() const { return data_[0]; }
    std::uint8_t startNrc() const { return data_[1]; }
    std::uint8_t stopNrc() const { return data_[2]; }

   private:
    std::string text_;
    std::array<std::uint8_t, 3> data_;
  };
};

// The generated skeleton of a routine service: registers the four methods
// and runs each incoming call through the matching virtual method.
template <typename Service>
class RoutineServiceSkeleton : public skeleton::Skeleton<Service> {
 public:
  using MetaInfo = ara::com::MetaInfo;
  using skeleton::Skeleton<Service>::Skeleton;
  ~RoutineServiceSkeleton() override { this->Retire(); }

  virtual Future<void> Cancel(const MetaInfo& meta) = 0;
  virtual Future<typename Service::RequestResults::Output> RequestResults(const MetaInfo& meta) = 0;
  virtual Future<void> Start(const MetaInfo& meta, std::uint8_t argument) = 0;
  virtual Future<void> Stop(const MetaInfo& meta) = 0;

 protected:
  Reply Dispatch(std::uint16_t method, const Bytes& args) override {
    auto none = [] { return Bytes{}; };
    switch (method) {
      case Service::kCancel:
        return this->Settle(Cancel(diag::DecodeMeta(args)), none);
      case Service::kRequestResults:
        return this->Settle(RequestResults(diag::DecodeMeta(args)), [](const auto& out) {
          return diag::EncodeByte(out.routineStatus);
        });
      case Service::kStart: {
        auto in = diag::DecodeStart(args);
        return this->Settle(Start(in.meta, in.argument), none);
      }
      case Service::kStop:
        return this->Settle(Stop(diag::DecodeMeta(args)), none);
      default:
        throw CallFailed("unknown method id " + std::to_string(method));
    }
  }
};

}  // namespace ara::com::internal
