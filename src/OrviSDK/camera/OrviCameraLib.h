// One camera-module library, opened on first use and closed when its last holder goes.
#pragma once

#include <string>

class OrviCameraLib {
 public:
  OrviCameraLib(std::string name, std::string directory);
  ~OrviCameraLib();
  OrviCameraLib(const OrviCameraLib&) = delete;
  OrviCameraLib& operator=(const OrviCameraLib&) = delete;

  // The open handle, or the library `file` of the directory opened with lazy binding (null on
  // failure). A null file closes the library and gives null.
  void* Load(const char* file);
  void* GetSymbol(const char* name) const;
  const std::string& GetName() const { return m_name; }
  // "lib" + module name + ".so".
  std::string FileName() const { return "lib" + m_name + ".so"; }

 private:
  void* m_handle = nullptr;
  std::string m_name;
  std::string m_directory;
};
