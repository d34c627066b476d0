#include "hv_utility/stats/stage_report.h"

#include <iomanip>

namespace hv_utility {

void AppendStageReportAndReset(std::ostream& out, StageValues* counts, StageValues* totals,
                               StageValues* maxima) {
  for (auto& [name, count] : *counts) {
    int64_t& total = (*totals)[name];
    int64_t& maximum = (*maxima)[name];
    // The tiny addend keeps a stage that never ended from dividing by zero.
    const double average = static_cast<double>(total) / (static_cast<double>(count) + 0.00001);
    out << name << ": total time = " << total << ", avg time = " << std::fixed
        << std::setprecision(2) << average << ", max_time = " << maximum << ", ";
    count = 0;
    total = 0;
    maximum = 0;
  }
}

}  // namespace hv_utility
