// The description readers take a path, so each fuzz input is written to a
// file of the given name in a folder of this process's own first.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace description_fuzz {

inline std::string& FolderPath() {
  static std::string folder;
  return folder;
}

inline void RemoveFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(FolderPath(), ignored);
}

// The folder, with a trailing separator; made once per process and removed
// when it ends.
inline const std::string& Folder() {
  std::string& folder = FolderPath();
  if (folder.empty()) {
    char name[] = "/tmp/description_fuzz.XXXXXX";
    const char* made = mkdtemp(name);
    if (made == nullptr) abort();
    folder = std::string(made) + "/";
    atexit(RemoveFolder);
  }
  return folder;
}

// Writes the input as `name` in the folder and returns its path.
inline std::string WriteInput(const char* name, const uint8_t* data, size_t size) {
  const std::string path = Folder() + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);
  return path;
}

}  // namespace description_fuzz
