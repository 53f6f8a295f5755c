/*
 * Forwards counts and observations to one process-wide recorder held in an atomic pointer, and
 * drops them while that pointer is null.
 */
#include "lib/metrics/metrics.h"

#include <atomic>

namespace mmlgw::metrics {
namespace {
std::atomic<Recorder*> g_recorder{nullptr};
}  // namespace

// The release store pairs with the acquire loads below, so a thread that sees the pointer also
// sees the recorder fully built.
void Install(Recorder* recorder) { g_recorder.store(recorder, std::memory_order_release); }

void Add(std::string_view name, Labels labels, double by) {
  if (Recorder* r = g_recorder.load(std::memory_order_acquire)) r->Add(name, labels, by);
}

void Observe(std::string_view name, Labels labels, double value) {
  if (Recorder* r = g_recorder.load(std::memory_order_acquire)) r->Observe(name, labels, value);
}

std::string_view StatusClass(int status) {
  static constexpr std::string_view kClasses[] = {"1xx", "2xx", "3xx", "4xx", "5xx"};
  if (status < 100 || status > 599) return "error";
  // 404 / 100 - 1 is 3, giving "4xx"; the range check keeps the index within 0 to 4.
  return kClasses[status / 100 - 1];
}

}  // namespace mmlgw::metrics
