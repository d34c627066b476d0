#include "CacheDataFolder.h"

#include <vector>

#include "hv_utility/file/dir_utils.h"
#include "hv_utility/file/path.h"

namespace {

// A folder and a name with one "/" between them; a root folder stays absolute.
std::string CacheDataJoin(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace

bool CacheDataFolder::Make(const std::string& appDataPath, Mode mode, std::string* path,
                           const char* below) {
  namespace fu = hv_utility::fileutils;
  std::vector<std::string> chain;
  std::string folder = appDataPath;
  for (const char* name : {"Halvex", "OrviSDK", "CacheData", below}) {
    if (name == nullptr) break;
    folder = CacheDataJoin(folder, name);
    chain.push_back(folder);
  }
  *path = folder;
  // Without every folder of the chain on its own, only the last one is looked at.
  if (mode != Mode::kEveryMadeFolder) chain.erase(chain.begin(), chain.end() - 1);
  for (const std::string& step : chain) {
    if (fu::Path::dirExists(step)) continue;
    if (!fu::CreateDirs(step)) return false;
    if (!fu::EnableFilePermissionForAll(step, true) && mode != Mode::kMadeLeafBestEffort) {
      return false;
    }
  }
  return true;
}
