// Opens libondra.so from the application bundle folder and looks up its exports.
#pragma once

#include <cstdint>
#include <string>

class HVOndraLib {
 public:
  // `directory` holds the engine library; empty leaves the search to the dynamic loader.
  explicit HVOndraLib(std::string directory) : directory_(std::move(directory)) {}
  ~HVOndraLib();
  HVOndraLib(const HVOndraLib&) = delete;
  HVOndraLib& operator=(const HVOndraLib&) = delete;

  // Opens `name` in the folder once; later calls return the open handle whatever the name.
  // Null closes the library. Null on failure.
  void* Load(const char* name);
  // The engine's last error code (reading it clears it), 0 when it cannot be asked.
  int32_t OndraGetLastError();
  // An export of the open library (opening it first), or null.
  void* Symbol(const char* name);

  const std::string& directory() const { return directory_; }
  void* handle() const { return handle_; }

 private:
  std::string directory_;
  void* handle_ = nullptr;
};
