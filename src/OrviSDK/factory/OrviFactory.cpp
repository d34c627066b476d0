/*
 * Turns a type number into an SDK object and starts logging on the way. CreateInstance first runs
 * InitLogSink, which sets up one shared sink under a lock and logs facts about the process and the
 * machine, and then picks the class for the number. FactoryCreateAs makes the object and hands it
 * out through the caller's void pointer. Later calls find the sink in place and go straight on to
 * the switch.
 */
#include "OrviFactory.h"

#include <spdlog/details/registry.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "2das/Orvi2DASDetectorY.h"
#include "HardwareInfo.h"
#include "LogMessage.h"
#include "Orvi2DASManager.h"
#include "Orvi2DASWithoutScreenManager.h"
#include "OrviActiveActionDetector.h"
#include "OrviCameraManager.h"
#include "OrviCameraRecognizer.h"
#include "OrviDataManager.h"
#include "OrviEyeRegionFeatureDetector.h"
#include "OrviFaceFeatureHelper.h"
#include "OrviHelper.h"
#include "OrviIDCardRecognizer.h"
#include "OrviLivenessDetector.h"
#include "OrviMotionDetector.h"
#include "OrviQualityDetector2.h"
#include "OrviRecognizer2.h"
#include "OrviSDK/FR_Result.h"

namespace OrviFactory {
namespace {

constexpr size_t kFactoryProcessPathBuffer = 260;

// The caller gets the address of the Interface part, not of Class, and must cast the void pointer
// back to that same Interface. A null `out` is passed on as null, so the class itself has to
// refuse it before the write through `out`.
template <class Class, class Interface>
int32_t FactoryCreateAs(void** out) {
  Interface* object = nullptr;
  if (!Class::CreateInstance(out != nullptr ? &object : nullptr)) return FR_FAIL;
  *out = object;
  return FR_OK;
}

// The target of /proc/self/exe when it fits into 260 bytes with room to spare.
std::string FactoryProcessPath() {
  char buffer[kFactoryProcessPathBuffer];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink cuts a long path without an error and adds no closing zero. A result of 260 may
  // therefore be cut and is dropped, 259 is the longest kept, and -1 for a failure also gives an
  // empty string.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

}  // namespace

std::shared_ptr<Logger::OrviLogSink>& LogSinkHolder() {
  // spdlog's registry must outlive the sink, whose end drops the registry's loggers: making the
  // registry first makes it end after the holder.
  spdlog::details::registry::instance();
  static std::shared_ptr<Logger::OrviLogSink> holder;
  return holder;
}

void InitLogSink() {
  static std::mutex init_mutex;
  std::lock_guard<std::mutex> lock(init_mutex);
  std::shared_ptr<Logger::OrviLogSink>& holder = LogSinkHolder();
  if (holder) return;
  // Stored before Initialize runs, so a failed start leaves the holder filled and later calls
  // return at the check above without trying again.
  holder = std::make_shared<Logger::OrviLogSink>();
  holder->LoadConfig();
  if (!holder->Initialize()) return;
  holder->InitializeTroubleShootingLog();
  ORVI_LOG(INFO) << "Process Path : " << FactoryProcessPath();
  ORVI_LOG(INFO) << "CPU Name : " << HardwareInfo::getCPUType();
  ORVI_LOG(INFO) << "RAM Size : " << HardwareInfo::GetRamSize() / 1000000 << " MB";
  ORVI_LOG(INFO) << "OS Version: " << HardwareInfo::getOSVersion();
  ORVI_LOG(INFO) << "Module Product and File Version: " << HardwareInfo::getProductVersion(true);
  ORVI_LOG(INFO) << "VGA Name : " << HardwareInfo::getGPUVersion();
}

int32_t CreateInstance(int32_t type, void** out) {
  InitLogSink();
  switch (type) {
    case 4:
      return FactoryCreateAs<OrviMotionDetector, IOrviMotionDetector>(out);
    case 9:
      return FactoryCreateAs<OrviQualityDetector2, IOrviQualityDetector>(out);
    case 12:
      return FactoryCreateAs<Orvi2DASManager, IOrvi2DASManager>(out);
    case 14:
      return FactoryCreateAs<OrviCameraManager, IOrviCameraManager>(out);
    case 27:
      return FactoryCreateAs<OrviRecognizer2, IOrviRecognizer>(out);
    case 28:
      return FactoryCreateAs<OrviCameraRecognizer, IOrviCameraRecognizer>(out);
    case 31:
      return FactoryCreateAs<OrviIDCardRecognizer, IOrviIDCardRecognizer>(out);
    // Hands out the same interface as type 12, with another class behind it.
    case 34:
      return FactoryCreateAs<Orvi2DASWithoutScreenManager, IOrvi2DASManager>(out);
    case 37:
      return FactoryCreateAs<OrviLivenessDetector, IOrviLivenessDetector>(out);
    case 38:
      return FactoryCreateAs<OrviActiveActionDetector, IOrviActiveActionDetector>(out);
    case 43:
      return FactoryCreateAs<OrviEyeRegionFeatureDetector, IOrviEyeRegionFeatureDetector>(out);
    case 57:
      return FactoryCreateAs<Orvi2DASDetectorY, IOrvi2DASDetector>(out);
    case 401:
      return FactoryCreateAs<OrviHelper, IOrviHelper>(out);
    case 402:
      return FactoryCreateAs<OrviFaceFeatureHelper, IOrviFaceFeatureHelper>(out);
    case 29:
      return FactoryCreateAs<OrviDataManager, IOrviDataManager>(out);
    // These numbers create nothing: `out` is left as it was, and the code sets them apart from an
    // unknown number.
    case 2:
    case 3:
    case 6:
    case 7:
    case 15:
    case 16:
      return FR_INCONSISTENT_VERSION;
    case 25:
      return FR_NOT_SUPPORT_DEPRECATED;
    default:
      return FR_INVALID_ARGUMENT;
  }
}

}  // namespace OrviFactory
