// The per-stage part of a statistics report, shared by the frame and thread
// statistics.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <unordered_map>

namespace hv_utility {

using StageValues = std::unordered_map<std::string, int64_t>;

// Appends "name: total time = T, avg time = A, max_time = M, " for every stage
// that has a count, then sets its count, total and maximum back to 0.
void AppendStageReportAndReset(std::ostream& out, StageValues* counts, StageValues* totals,
                               StageValues* maxima);

}  // namespace hv_utility
