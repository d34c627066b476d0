#include "ondra/api/ondra_exports.h"

#include "hv_utility/logging/last_error.h"
#include "hv_utility/logging/log_message.h"
#include "hv_utility/time/stop_watch.h"
#include "ondra/engine/ondra_engine_imp.h"

namespace {

// Runs when the library is loaded: the load stopwatch starts and the start time is taken now
// rather than at their first use. The inference thread needs nothing here; its owner is a
// static object that is torn down when the library is unloaded.
const bool g_library_loaded = [] {
  hv_utility::GetGlobalStopWatch()->Restart();
  (void)hv_utility::LogMessage::StartTime();
  return true;
}();

}  // namespace

extern "C" {

bool CreateOndraEngine(HVF::OndraEngine** engine) {
  HV_LOG(INFO) << "In";
  (void)g_library_loaded;
  if (engine == nullptr) {
    HV_LOG(ERROR) << "invalid parameter, engine is null";
    return false;
  }
  *engine = new HVF::OndraEngineImp();
  return true;
}

bool ReleaseOndraEngine(HVF::OndraEngine* engine) {
  HV_LOG(INFO) << "In";
  delete engine;
  return true;
}

bool SetOndraLogSink(hv_utility::LogSink* sink) {
  hv_utility::SetLogSink(sink);
  return true;
}

bool SetDebugLogLevel(uint32_t level) {
  HV_LOG(INFO) << "In";
  // Any value is taken; 5 and above silence standard error. Levels beyond the signed range
  // are clamped so that they still mean "none".
  hv_utility::LogToDebug(level > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX
                                                                  : static_cast<int32_t>(level));
  return true;
}

int32_t OndraGetLastError() { return static_cast<int32_t>(hv_utility::LastError::GetAndClear()); }

}  // extern "C"
