/*
 * Finds motion between video frames by driving an engine from a loaded library. Initialize makes
 * the engine, and each Detect compares the frame's layout, scan direction and region with the
 * values last sent, passing on only what changed before the frame itself. A new layout or a
 * requested reset starts the engine afresh. The cached values must match what the engine accepted,
 * so they are written after success and cleared on failure. One recursive mutex guards the engine
 * and this cache.
 */
#include "OrviMotionDetector.h"

#include <new>

#include "LogMessage.h"
#include "OrviSDK/FR_Result.h"

namespace {

constexpr uint32_t kMotionDetectConfigMinSize = 16;
constexpr uint32_t kMotionImageMinSize = sizeof(FR_Image);
constexpr uint32_t kMotionMaxSensitivity = 100;

// Turns a null path into an empty one, which SetUp then refuses; building a std::string from null
// isn't allowed.
std::string MotionPathText(const char* text) { return text != nullptr ? text : ""; }

// 1 for the four-channel formats (BGRA, RGBA), 2 for the three-channel ones (BGR, RGB), 0 else.
uint32_t MotionColorKind(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case FR_PIXEL_FORMAT_BGRA:
    case FR_PIXEL_FORMAT_RGBA:
      return 1;
    case FR_PIXEL_FORMAT_BGR:
    case FR_PIXEL_FORMAT_RGB:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

bool OrviMotionDetector::CreateInstance(IOrviMotionDetector** out) {
  return BaseObject::CreateRefCounted<OrviMotionDetector>(out);
}

bool OrviMotionDetector::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviMotionDetector*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

OrviMotionDetector::~OrviMotionDetector() {
  Finalize();
  // The engine goes before the library it came from.
  m_spDetector.reset();
  m_spDetectLib.reset();
}

// Translates the engine's codes. Code 5 becomes the plain value 1, and codes without a case count
// as FR_FAIL.
int32_t OrviMotionDetector::ToMotionResult(int32_t engineCode) {
  switch (engineCode) {
    case 0:
      return FR_OK;
    case 1:
      return FR_FAIL;
    case 2:
      return FR_NOT_IMPLEMENT;
    case 3:
      return FR_INVALID_ARGUMENT;
    case 4:
      return FR_INDEX_OUT_OF_RANGE;
    case 5:
      return 1;
    case 6:
      return FR_NOT_INIT;
    default:
      return FR_FAIL;
  }
}

// The old engine is shut down first, so after a failed Initialize there is none and Detect returns
// FR_NOT_INIT.
int32_t OrviMotionDetector::Initialize(const FR_MotionDetectorConfig* config) {
  if (config == nullptr) return FR_INVALID_ARGUMENT;
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Copying the paths can throw; the exception is turned into a result code here.
  try {
    return SetUp(*config);
  } catch (const std::bad_alloc&) {
    return FR_OUT_OF_MEMORY;
  }
}

int32_t OrviMotionDetector::SetUp(const FR_MotionDetectorConfig& config) {
  m_appBundlePath = MotionPathText(config.appBundlePath);
  m_appDataPath = MotionPathText(config.appDataPath);
  m_appCachePath = MotionPathText(config.appCachePath);
  if (m_appBundlePath.empty() || m_appDataPath.empty() || m_appCachePath.empty()) {
    return FR_CONFIG_ERROR;
  }
  // The library stays loaded between set-ups of one bundle; another bundle gets its own loader.
  std::shared_ptr<MotionDetectLib> library = m_spDetectLib;
  if (!library || library->folder() != m_appBundlePath) {
    library.reset(new (std::nothrow) MotionDetectLib(m_appBundlePath));
    if (!library) return FR_OUT_OF_MEMORY;
  }
  // The detector is built in a local and reaches the member only once its engine has initialised,
  // so the other methods don't meet a half-made one.
  std::shared_ptr<MotionDetect> detector(new (std::nothrow) MotionDetect(library));
  if (!detector) return FR_OUT_OF_MEMORY;
  if (!detector->Create()) return FR_FAIL;
  const int32_t code = detector->get()->Initialize();
  if (code != 0) {
    ORVI_LOG(ERROR) << "spDetector->Initialize():" << code;
    return ToMotionResult(code);
  }
  m_spDetector = std::move(detector);
  m_spDetectLib = std::move(library);
  // With an empty cache the first Detect sends all settings to the new engine.
  ResetFrameCache();
  return FR_OK;
}

// Shuts the engine down but keeps the library loaded for the next Initialize. Calling it again, or
// before any set-up, does nothing and returns FR_OK.
int32_t OrviMotionDetector::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_spDetector) {
    m_spDetector->get()->Uninitialize();
    m_spDetector.reset();
  }
  return FR_OK;
}

int32_t OrviMotionDetector::SetProperty(const char*, void*, void*) { return FR_INVALID_ARGUMENT; }

int32_t OrviMotionDetector::GetProperty(const char*, void*, void*) { return FR_INVALID_ARGUMENT; }

// Checks one frame for motion. The records are validated before the lock, then the settings go to
// the engine in order: layout, scan direction, region.
int32_t OrviMotionDetector::Detect(const FR_MotionDetectConfig* config, const FR_Image* image,
                                   bool* motion) {
  if (image == nullptr || motion == nullptr || config == nullptr) return FR_INVALID_ARGUMENT;
  if (config->size < kMotionDetectConfigMinSize || image->size < kMotionImageMinSize) {
    return FR_INCONSISTENT_VERSION;
  }
  // The engine reads the pixels, so a record without them is refused like one without a size.
  if (image->width == 0 || image->height == 0 || image->pixelFormat == 0 ||
      image->data == nullptr) {
    return FR_INVALID_ARGUMENT;
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_spDetector) return FR_NOT_INIT;
  // An empty cache has width 0, which the check above refuses in a frame, so the first frame after
  // a reset counts as changed.
  const bool setUp = FrameChanged(*config, *image);
  int32_t result = FR_OK;
  // SetUpEngine sends the scan direction itself, so it is sent separately only when the layout
  // stayed the same.
  if (setUp) {
    result = SetUpEngine(*config, *image);
  } else if ((config->inverseScan != 0) != m_inverseScan) {
    result = SendInverseScan(config->inverseScan != 0);
  }
  if (result != FR_OK) return result;
  // A fresh set-up forces the region out even if it equals the cached one, since the engine has
  // been restarted.
  result = SendRegion(*config, *image, setUp);
  if (result != FR_OK) {
    // The engine was set up again without its region: the next call sets it up once more.
    if (setUp) ResetFrameCache();
    return result;
  }
  return ToMotionResult(
      m_spDetector->get()->Detect(static_cast<const uint8_t*>(image->data), motion));
}

int32_t OrviMotionDetector::SetSensitivity(uint32_t sensitivity) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_spDetector) return FR_NOT_INIT;
  // Accepts 0 to 100; this limit also makes the cast to a signed number harmless.
  if (sensitivity > kMotionMaxSensitivity) return FR_INVALID_ARGUMENT;
  const int32_t code = m_spDetector->get()->SetSensitivity(static_cast<int32_t>(sensitivity));
  if (code != 0)
    ORVI_LOG(ERROR) << "m_spDetector->get()->SetSensitivity((int32_t)sensitivity):" << code;
  return ToMotionResult(code);
}

int32_t OrviMotionDetector::SetNoMotionThreshold(uint32_t threshold) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_spDetector) return FR_NOT_INIT;
  // A threshold of 0 is refused before it reaches the engine.
  if (threshold == 0) return FR_INVALID_ARGUMENT;
  const int32_t code = m_spDetector->get()->SetNoMotionThreshold(threshold);
  if (code != 0) ORVI_LOG(ERROR) << "m_spDetector->get()->SetNoMotionThreshold(threshold):" << code;
  return ToMotionResult(code);
}

// Compares the parts of the layout the engine was told about. A nonzero reset counts as a change
// even for an identical frame.
bool OrviMotionDetector::FrameChanged(const FR_MotionDetectConfig& config,
                                      const FR_Image& image) const {
  return image.width != m_frameInfo.width || image.height != m_frameInfo.height ||
         image.stride != m_frameInfo.stride || image.pixelFormat != m_frameInfo.pixelFormat ||
         config.reset != 0 || image.channels != m_frameInfo.channels;
}

// Restarts the engine and describes the new frame layout to it.
int32_t OrviMotionDetector::SetUpEngine(const FR_MotionDetectConfig& config,
                                        const FR_Image& image) {
  // Cleared before the first step, so a failure anywhere below makes the next Detect start over.
  ResetFrameCache();
  MDEngine* engine = m_spDetector->get();
  engine->Uninitialize();
  int32_t code = engine->Initialize();
  if (code != 0) {
    ORVI_LOG(ERROR) << "m_spDetector->get()->Initialize():" << code;
    return ToMotionResult(code);
  }
  const uint32_t colorKind = MotionColorKind(image.pixelFormat);
  if (colorKind == 0) return FR_NOT_SUPPORT;
  // The fourth value is the bits per pixel at 8 bits a channel: 32 for four channels, 24 for
  // three.
  const MDVideoInfo videoInfo{image.width, image.height, image.stride, image.channels * 8,
                              colorKind};
  code = engine->SetFrameInfo(&videoInfo);
  if (code != 0) {
    ORVI_LOG(ERROR) << "m_spDetector->get()->SetFrameInfo(videoInfo):" << code;
    return ToMotionResult(code);
  }
  // The layout is cached only after the engine has accepted it.
  m_frameInfo.width = image.width;
  m_frameInfo.height = image.height;
  m_frameInfo.stride = image.stride;
  m_frameInfo.pixelFormat = image.pixelFormat;
  m_frameInfo.channels = image.channels;
  const int32_t result = SendInverseScan(config.inverseScan != 0);
  // Without this, the next frame would look unchanged and skip the rest of the set-up.
  if (result != FR_OK) ResetFrameCache();
  return result;
}

int32_t OrviMotionDetector::SendInverseScan(bool inverseScan) {
  const int32_t code = m_spDetector->get()->SetInverseScan(inverseScan);
  if (code != 0) {
    ORVI_LOG(ERROR) << "m_spDetector->get()->SetInverseScan(detectConfig->inverseScan):" << code;
    return ToMotionResult(code);
  }
  // Remembered only on success, so a refused change is sent again with the next frame.
  m_inverseScan = inverseScan;
  return FR_OK;
}

// Sends the region as fractions of the frame: a left edge of 160 in a frame 640 wide becomes 0.25.
// Detect has already refused a width or height of 0, so the divisions are defined.
int32_t OrviMotionDetector::SendRegion(const FR_MotionDetectConfig& config, const FR_Image& image,
                                       bool force) {
  const float width = static_cast<float>(image.width);
  const float height = static_cast<float>(image.height);
  const float region[4] = {static_cast<float>(config.region.left) / width,
                           static_cast<float>(config.region.top) / height,
                           static_cast<float>(config.region.right) / width,
                           static_cast<float>(config.region.bottom) / height};
  // Comparing floats exactly works here, because the same region in a frame of the same size gives
  // the same quotients.
  if (!force && region[0] == m_region[0] && region[1] == m_region[1] && region[2] == m_region[2] &&
      region[3] == m_region[3]) {
    return FR_OK;
  }
  const int32_t code =
      m_spDetector->get()->SetDetectRect(region[0], region[1], region[2], region[3]);
  if (code != 0) {
    ORVI_LOG(ERROR)
        << "m_spDetector->get()->SetDetectRect(regionLeft, regionTop, regionRight, regionBottom):"
        << code;
    return ToMotionResult(code);
  }
  for (int i = 0; i < 4; ++i) m_region[i] = region[i];
  return FR_OK;
}

// Zeroes the remembered layout, which no valid frame can match. The region and scan direction
// stay, as the next set-up sends both anyway.
void OrviMotionDetector::ResetFrameCache() {
  m_frameInfo = FR_Image{};
  m_frameInfo.size = sizeof(FR_Image);
}
