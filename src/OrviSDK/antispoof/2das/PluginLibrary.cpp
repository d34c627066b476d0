/*
 * Loads shared libraries from a given folder and ties each dlopen handle to a shared owner, whose
 * last release closes it. Opening by symbol builds on the plain open and hands the library out
 * only once the symbol is found. Failures come back as negative codes.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include <new>

#include "CacheDataFolder.h"
#include "LogMessage.h"

// Pointers obtained through Symbol must not be used after this. The handle is never null, because
// Open builds the object only after dlopen succeeds.
PluginLibrary::~PluginLibrary() { dlclose(handle_); }

int32_t PluginLibrary::Open(const char* folder, const std::string& fileName, Binding binding,
                            std::shared_ptr<PluginLibrary>* out) {
  if (folder == nullptr || folder[0] == '\0') return -9;
  std::string path = JoinPluginPath(folder, fileName);
  void* handle = dlopen(path.c_str(), binding == Binding::kLazy ? RTLD_LAZY : RTLD_NOW);
  if (handle == nullptr) {
    const char* reason = dlerror();
    ORVI_LOG(VERBOSE) << "cannot load " << path << ": " << (reason != nullptr ? reason : "");
    return -8;
  }
  PluginLibrary* library = new (std::nothrow) PluginLibrary(std::move(path), handle);
  if (library == nullptr) {
    // No object owns the handle yet, so it has to be closed here.
    dlclose(handle);
    return -2;
  }
  out->reset(library);
  return 0;
}

int32_t PluginLibrary::OpenSymbol(const char* folder, const std::string& fileName,
                                  const char* symbol, std::shared_ptr<PluginLibrary>* out,
                                  void** found) {
  // Held locally, so a missing symbol drops the library on return and leaves `out` untouched.
  std::shared_ptr<PluginLibrary> library;
  if (const int32_t opened = Open(folder, fileName, Binding::kLazy, &library); opened != 0) {
    return opened;
  }
  *found = library->Symbol(symbol);
  if (*found == nullptr) {
    ORVI_LOG(VERBOSE) << symbol << " missing in " << library->path();
    return -8;
  }
  *out = std::move(library);
  return 0;
}

void* PluginLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

std::string JoinPluginPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

bool MakePluginCacheFolder(const std::string& appDataPath, std::string* folder) {
  std::string path;
  if (!CacheDataFolder::Make(appDataPath, CacheDataFolder::Mode::kMadeLeaf, &path)) {
    ORVI_LOG(VERBOSE) << "cannot make the cache folder " << path;
    return false;
  }
  *folder = path;
  return true;
}
