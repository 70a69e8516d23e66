// A progress sink that records every percentage it is handed and, when
// told to, answers stop at its n-th report.
#pragma once

#include <mutex>
#include <vector>

#include "core/state/progress.h"

namespace rux::testing_support {

struct ProgressRecorder {
  std::vector<float> reports;
  int stop_at = 0;  // answer stop at this report (1 = the first); 0: never
  std::mutex lock;  // reports may come from worker threads
  ProgressSink sink{this, &ProgressRecorder::record};

  ProgressRecorder() = default;
  explicit ProgressRecorder(int stop_at_report) : stop_at(stop_at_report) {}
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  static bool record(void* context, float percent) {
    auto* self = static_cast<ProgressRecorder*>(context);
    const std::lock_guard<std::mutex> hold(self->lock);
    self->reports.push_back(percent);
    return self->stop_at == 0 || int(self->reports.size()) < self->stop_at;
  }
};

}  // namespace rux::testing_support
