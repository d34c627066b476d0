/*
 * Exports two C-linkage entry points that forward to the object factory and the logger's sink
 * setting.
 */
#include "LogMessage.h"
#include "OrviFactory.h"
#include "OrviSDK/OrviSDK.h"

extern "C" {

int32_t OrviCreateInstance(int32_t type, void** out) {
  return OrviFactory::CreateInstance(type, out);
}

int32_t OrviSetFRLogSink(hv_utility::LogSink* sink) {
  Logger::LogMessage::SetLogSink(sink);
  return 1;
}

}  // extern "C"
