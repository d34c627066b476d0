// One loaded plug-in library, shared by every instance made from it. An instance holds its
// library, so the library is unloaded with its last holder and never before an instance of it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class PluginLibrary {
 public:
  enum class Binding { kLazy, kImmediate };

  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Opens `fileName` in `folder`. A null or empty folder gives -9 and opens nothing, so a plug-in
  // is never searched for on the loader's path or in the working directory; a file that cannot
  // be loaded gives -8.
  static int32_t Open(const char* folder, const std::string& fileName, Binding binding,
                      std::shared_ptr<PluginLibrary>* out);

  // Opens `fileName` in `folder` lazily, as Open does, and finds its factory `symbol`; a library
  // without it gives -8 (logged at VERBOSE) and is not handed out.
  template <class Factory>
  static int32_t OpenFactory(const char* folder, const std::string& fileName, const char* symbol,
                             std::shared_ptr<PluginLibrary>* out, Factory* factory) {
    void* found = nullptr;
    const int32_t result = OpenSymbol(folder, fileName, symbol, out, &found);
    *factory = reinterpret_cast<Factory>(found);
    return result;
  }

  // Null when the library has no such symbol.
  void* Symbol(const char* name) const;
  const std::string& path() const { return path_; }

  // Hands `instance` out with a deleter that destroys it (its deleting destructor) and then drops
  // its hold on the library.
  template <class Instance>
  static std::shared_ptr<Instance> Adopt(Instance* instance,
                                         std::shared_ptr<PluginLibrary> library) {
    return std::shared_ptr<Instance>(instance, [library](Instance* gone) mutable {
      delete gone;
      library.reset();
    });
  }

 private:
  PluginLibrary(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}

  static int32_t OpenSymbol(const char* folder, const std::string& fileName, const char* symbol,
                            std::shared_ptr<PluginLibrary>* out, void** found);

  std::string path_;
  void* handle_;
};

// `folder` and `name` with "/" between them, unless the folder is empty or ends with "/".
std::string JoinPluginPath(const std::string& folder, const std::string& name);

// The shared cache folder below `appDataPath` ("Halvex/OrviSDK/CacheData"), made with its parents
// when missing; a folder made now gets the shared folder mode, an existing one keeps its mode.
// False when it cannot be made.
bool MakePluginCacheFolder(const std::string& appDataPath, std::string* folder);
