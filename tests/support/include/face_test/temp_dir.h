// A directory under the system's temporary folder, removed with its contents
// when the object goes out of scope.
#pragma once

#include <filesystem>
#include <string>

namespace face_test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace face_test
