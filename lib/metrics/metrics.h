// What the gateway counts about itself, recorded by name and labels from anywhere in the code,
// lib/ included, without knowing where the figures go.
//
// Until a Recorder is installed every call does nothing (one atomic load), so code that counts
// runs the same in unit tests and in a gateway with metrics off. Install is called once at
// start-up before the threads that count start; the recorder must then live as long as the
// process. Every function here may be called from any thread.
//
// Names and label names are fixed texts of the code; label values must come from small fixed
// sets (an outcome, a status class), never from outside text, or the series would grow without
// bound.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace mmlgw::metrics {

using Label = std::pair<std::string_view, std::string_view>;
using Labels = std::initializer_list<Label>;

class Recorder {
 public:
  virtual ~Recorder() = default;
  // Adds `by` to a counter or a gauge.
  virtual void Add(std::string_view name, Labels labels, double by) = 0;
  // One observation of a histogram.
  virtual void Observe(std::string_view name, Labels labels, double value) = 0;
};

void Install(Recorder* recorder);

void Add(std::string_view name, Labels labels = {}, double by = 1);
void Observe(std::string_view name, Labels labels, double value);

inline void ObserveSeconds(std::string_view name, Labels labels,
                           std::chrono::steady_clock::duration took) {
  Observe(name, labels, std::chrono::duration<double>(took).count());
}

// "2xx" to "5xx" for an HTTP status, "error" for none (the call failed before an answer).
std::string_view StatusClass(int status);

}  // namespace mmlgw::metrics
