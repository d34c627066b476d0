// A file written under a temporary name beside its final path and renamed into
// place only once it is complete, so that a failed or interrupted write never
// costs the previous version of the file, and a reader never sees half of it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "file_descriptor.h"

namespace qoral::kovis {

class StagedFile {
 public:
  // Owner-only: the library's files hold faces and who they belong to.
  static constexpr mode_t kOwnerOnlyMode = 0600;

  // Whether Commit first flushes the content to the disk: a file read once
  // and deleted by its caller need not outlive a crash.
  enum class Durability { kFlushed, kTransient };

  // Creates the temporary file at once, under a name nobody can guess, with
  // exactly `mode` whatever the creation mask. Nothing is created when the
  // final path already names something other than a regular file, which is
  // then never replaced.
  explicit StagedFile(std::string finalPath, mode_t mode = kOwnerOnlyMode,
                      Durability durability = Durability::kFlushed);
  // Removes the temporary file unless it was committed.
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // False when the temporary file could not be created.
  bool IsOpen() const { return file.IsOpen(); }
  // The temporary file's name, in the final path's directory so that the
  // rename in Commit stays on one file system.
  const std::string& TempPath() const { return tempPath; }
  const std::string& FinalPath() const { return finalPath; }
  // A name that opens the temporary file itself, for writers that take only
  // names (see DescriptorPath); empty when it is not open.
  std::string WriterPath() const;

  // Appends to the temporary file.
  bool Write(const void* data, size_t size);
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }

  // Flushes the temporary file to the disk (when durable) and renames it over
  // the final path. Fails for a temporary file that is missing or empty (its writer
  // failed) and when the final path names something other than a regular
  // file by now.
  bool Commit();

 private:
  std::string finalPath;
  std::string tempPath;
  FileDescriptor file;
  Durability durability;
  bool committed = false;
};

}  // namespace qoral::kovis
