/*
 * Builds one flat camera list out of the enumerators of several camera modules. A refresh walks
 * the primary module first, then the others in the map's name order, and gives each further
 * module's cameras to a merge rule chosen by module name, which decides what they replace in the
 * list so far. The lookups read only the list cached by the last refresh, under the same recursive
 * mutex, and give out copies. An index is therefore good only until the next refresh.
 */
#include "OrviCameraEnumerator.h"

#include <algorithm>
#include <utility>

#include "LogMessage.h"
#include "OrviSDK/FR_Result.h"

namespace {

// Far more cameras than one machine has; a module listing more is taken to be broken, and
// listing stops there so that the manager, which lists under its lock, never waits for good.
constexpr uint32_t kMaxCamerasPerModule = 256;

// Cuts at every single space, so two spaces in a row give an empty word between them, and an empty
// name gives one empty word.
std::vector<std::string> SplitCameraNameWords(const std::string& name) {
  std::vector<std::string> words;
  size_t start = 0;
  for (;;) {
    const size_t space = name.find(' ', start);
    words.push_back(name.substr(start, space == std::string::npos ? space : space - start));
    if (space == std::string::npos) return words;
    start = space + 1;
  }
}

// Words of `words` found in `name`, counted from the first up to the first one missing.
size_t LeadingCameraWordsFound(const std::vector<std::string>& words, const std::string& name) {
  // The test is a case-sensitive substring search. The words "Depth", "Cam", "400" score 2 against
  // "Depth Cam RGB" but 0 against "Cam 400", because counting stops at the first missing word.
  size_t found = 0;
  while (found < words.size() && name.find(words[found]) != std::string::npos) ++found;
  return found;
}

// Removes the cameras named exactly `name`; the number removed.
size_t RemoveCamerasNamed(const std::string& name, OrviCameraEnumerator::CameraInfos* list) {
  const size_t before = list->size();
  list->erase(std::remove_if(list->begin(), list->end(),
                             [&](const OrviCameraInfo& info) { return info.m_deviceName == name; }),
              list->end());
  return before - list->size();
}

void AppendCameras(const OrviCameraEnumerator::CameraInfos& added,
                   OrviCameraEnumerator::CameraInfos* list) {
  list->insert(list->end(), added.begin(), added.end());
}

}  // namespace

OrviCameraEnumerator::OrviCameraEnumerator(std::string primary_module,
                                           ModuleEnumerators module_enumerators,
                                           std::vector<std::shared_ptr<OrviCameraLib>> libraries)
    : m_libraries(std::move(libraries)),
      m_primaryModule(std::move(primary_module)),
      m_moduleEnumerators(std::move(module_enumerators)) {
  Refresh();
}

int32_t OrviCameraEnumerator::Refresh() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The old entries drop their references to the modules' camera objects before the modules are
  // walked again.
  m_cameraInfos.clear();
  const int32_t result = ListAllCameraInfos(&m_cameraInfos);
  if (result < 0) m_cameraInfos.clear();
  return result;
}

int32_t OrviCameraEnumerator::GetCamera(uint32_t index, OrviCameraInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (index >= m_cameraInfos.size()) return FR_INDEX_OUT_OF_RANGE;
  *out = m_cameraInfos[index];
  return FR_OK;
}

uint32_t OrviCameraEnumerator::GetNumOfCamera() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<uint32_t>(m_cameraInfos.size());
}

// The first match wins when modules share an id. Cameras whose module gave no id carry -1, so
// asking for -1 finds the first of those.
int32_t OrviCameraEnumerator::FindCamera(int32_t device_id, OrviCameraInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const OrviCameraInfo& info : m_cameraInfos) {
    if (info.m_deviceId != device_id) continue;
    *out = info;
    return FR_OK;
  }
  return FR_NOT_FOUND;
}

int32_t OrviCameraEnumerator::FindCamera(const std::string& device_path, OrviCameraInfo* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const OrviCameraInfo& info : m_cameraInfos) {
    if (info.m_devicePath != device_path) continue;
    *out = info;
    return FR_OK;
  }
  return FR_NOT_FOUND;
}

int32_t OrviCameraEnumerator::ListCameraInfos(const std::string& module_name,
                                              IOrviCameraEnumerator* enumerator, CameraInfos* out) {
  if (enumerator == nullptr || out == nullptr) return FR_INVALID_ARGUMENT;
  CameraInfos infos;
  enumerator->Reset();
  for (uint32_t listed = 0; enumerator->Next() >= 0; ++listed) {
    // Tested only after Next has succeeded, so a module with exactly 256 cameras gets no warning;
    // the 257th triggers it.
    if (listed == kMaxCamerasPerModule) {
      ORVI_LOG(WARNING) << "Camera module " << module_name << " lists more than "
                        << kMaxCamerasPerModule << " cameras; the rest are left out";
      break;
    }
    BaseObject::scoped_refptr<IOrviCameraInfo> info;
    // A camera the module cannot hand over is skipped but still counts towards the limit.
    if (enumerator->GetCurrent(info.put()) < 0 || !info) continue;
    infos.emplace_back(module_name, info.get());
  }
  *out = std::move(infos);
  return FR_OK;
}

int32_t OrviCameraEnumerator::ListAllCameraInfos(CameraInfos* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  CameraInfos list;
  // The primary module's cameras go in unmerged, as the base that the other modules replace or
  // extend.
  const auto primary = m_moduleEnumerators.find(m_primaryModule);
  if (primary != m_moduleEnumerators.end()) {
    ListCameraInfos(primary->first, primary->second.get(), &list);
  }
  for (const auto& module : m_moduleEnumerators) {
    if (module.first == m_primaryModule) continue;
    CameraInfos added;
    ListCameraInfos(module.first, module.second.get(), &added);
    // Name order matters here: HVHimaxCamera is merged before HVIRSCamera, and HVWMCamera after
    // both, so each rule sees what the earlier ones left.
    if (module.first == "HVIRSCamera") {
      MergeIRSCameraInfos(added, &list);
    } else if (module.first == "HVHimaxCamera") {
      MergeHimaxCameraInfos(added, &list);
    } else if (module.first == "HVWMCamera") {
      MergeWMCameraInfos(added, &list);
    } else if (module.first == "HVEYS3DCamera") {
      MergeEYS3DCameraInfos(added, &list);
    } else {
      MergeExtraCameraInfos(added, &list);
    }
  }
  *out = std::move(list);
  return FR_OK;
}

// An added camera removes the listed ones whose names contain its first two words: "Depth Cam 400"
// removes "Depth Cam RGB" and keeps "Depth Sensor". A one-word name removes nothing. Appending
// after the loop keeps the added cameras from removing each other.
void OrviCameraEnumerator::MergeIRSCameraInfos(const CameraInfos& added, CameraInfos* list) {
  for (const OrviCameraInfo& camera : added) {
    const std::vector<std::string> words = SplitCameraNameWords(camera.m_deviceName);
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](const OrviCameraInfo& listed) {
                                 return LeadingCameraWordsFound(words, listed.m_deviceName) >= 2;
                               }),
                list->end());
  }
  AppendCameras(added, list);
}

void OrviCameraEnumerator::MergeHimaxCameraInfos(const CameraInfos& added, CameraInfos* list) {
  MergeIRSCameraInfos(added, list);
}

// Takes only cameras that have a 3D or IR model id and replace a listed camera of exactly the same
// name; the others are dropped. Of two added cameras with one name only the first gets in, since
// it has already removed every match.
void OrviCameraEnumerator::MergeWMCameraInfos(const CameraInfos& added, CameraInfos* list) {
  CameraInfos kept;
  for (const OrviCameraInfo& camera : added) {
    if (camera.m_device3DModelId.empty() && camera.m_deviceIRModelId.empty()) continue;
    if (RemoveCamerasNamed(camera.m_deviceName, list) > 0) kept.push_back(camera);
  }
  AppendCameras(kept, list);
}

// Every added camera gets in and replaces listed ones of exactly its name. Added cameras that
// share a name all stay.
void OrviCameraEnumerator::MergeExtraCameraInfos(const CameraInfos& added, CameraInfos* list) {
  for (const OrviCameraInfo& camera : added) RemoveCamerasNamed(camera.m_deviceName, list);
  AppendCameras(added, list);
}

// Nothing is replaced, so a camera that another module lists too appears twice.
void OrviCameraEnumerator::MergeEYS3DCameraInfos(const CameraInfos& added, CameraInfos* list) {
  AppendCameras(added, list);
}
