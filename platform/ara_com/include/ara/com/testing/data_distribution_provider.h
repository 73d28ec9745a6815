// Plays the platform's DiagnosticDataDistribution service: announces an
// instance, pushes changes of dataValuesHash, and answers
// getDiagnosticDataValues as scripted (values, result codes, delays, or no
// answer at all).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ara/com/internal/service_host.h"
#include "wim/services/diagnosticdatadistribution/diagnostic_data_distribution.h"

namespace ara::com::testing {

class DataDistributionProvider {
 public:
  struct Answer {
    std::vector<std::uint8_t> dataValues;
    std::uint8_t result = wim::services::diagnosticdatadistribution::DIAG_RESULT_OK;
    std::chrono::milliseconds delay{0};
    // False: the call is held unanswered; it ends with a broken promise when
    // the provider withdraws or is destroyed.
    bool respond = true;
  };
  struct Request {
    std::uint32_t first = 0;
    std::vector<std::uint64_t> ids;
  };

  // Provides through the process's runtime, or through another host.
  explicit DataDistributionProvider(std::string instance = "1");
  DataDistributionProvider(internal::ServiceHost& host, std::string instance = "1");
  ~DataDistributionProvider();
  DataDistributionProvider(const DataDistributionProvider&) = delete;
  DataDistributionProvider& operator=(const DataDistributionProvider&) = delete;

  void Offer();
  // Withdraws the instance; calls held unanswered end as broken promises.
  void StopOffer();

  // Sets the field's value; subscribers are notified while offered, and a
  // later Offer publishes the last value set.
  void SetDataValuesHash(const wim::services::diagnosticdatadistribution::DT_dataValuesHash& value);

  // The answer to calls whose first id is this one; other calls get the
  // default answer (data empty, DIAG_RESULT_OK, at once).
  void SetAnswer(std::uint64_t id, Answer answer);
  void SetDefaultAnswer(Answer answer);

  // The getDiagnosticDataValues calls received so far.
  std::vector<Request> Requests() const;

 private:
  struct State;

  internal::ServiceHost& host_;
  std::string instance_;
  std::shared_ptr<State> state_;
};

}  // namespace ara::com::testing
