// A file written under a temporary name beside its final path and renamed into
// place only once it is complete, so that a failed or interrupted write never
// costs the previous version of the file.
#pragma once

#include <string>

namespace qoral::kovis {

class StagedFile {
 public:
  explicit StagedFile(std::string finalPath);
  // Removes the temporary file unless it was committed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Where the writer puts the new content: same directory as the final path,
  // so that the rename in Commit stays on one file system.
  const std::string& TempPath() const { return tempPath; }
  const std::string& FinalPath() const { return finalPath; }

  // Flushes the temporary file to the disk and renames it over the final path.
  bool Commit();

 private:
  std::string finalPath;
  std::string tempPath;
  bool committed = false;
};

}  // namespace qoral::kovis
