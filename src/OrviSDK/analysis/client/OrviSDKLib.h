// The loader a client program of the SDK opens libOrviSDK with. A library that cannot be loaded
// is reported in the developer log and in the trouble-shooting file
// "<data folder>/Halvex/OrviSDK/TroubleShoot/data.json" (when its folder exists), under the path
// of the running program. Depends on nothing else in the SDK.
#pragma once

#include <string>

namespace OrviSDKClient {

class OrviSDKLib {
 public:
  // `folder` holds the library; empty leaves the search to the dynamic loader.
  explicit OrviSDKLib(std::string folder) : folder_(std::move(folder)) {}
  // Closes the library.
  ~OrviSDKLib();
  OrviSDKLib(const OrviSDKLib&) = delete;
  OrviSDKLib& operator=(const OrviSDKLib&) = delete;

  // Opens `name` in the folder with lazy binding; while open, later calls answer the open handle.
  // Null closes the library and answers null. Null on failure, after the failure report.
  void* Load(const char* name);
  // An export of the open library, or null.
  void* Symbol(const char* name) const;

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  void* handle_ = nullptr;
};

}  // namespace OrviSDKClient
