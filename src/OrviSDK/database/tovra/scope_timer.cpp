/*
 * Logs a scope's time on destruction; a ScopeTimer of another duration needs its own instantiation
 * line here.
 */
#include "tovra/scope_timer.h"

#include "tovra/logger.h"

namespace halvex {

template <class Duration>
ScopeTimer<Duration>::~ScopeTimer() {
  TovraLog("DEBUG", function_.c_str(), line_,
           Format("This scope spent %lld %s.", Elapsed(), unit_.c_str()));
}

template class ScopeTimer<std::chrono::milliseconds>;

}  // namespace halvex
