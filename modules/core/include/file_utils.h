// File checks shared by the model loading and the enrollment code, and the
// way the library opens the files it reads and writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "file_descriptor.h"

namespace qoral {
namespace kovis {

// True when the path names a regular file that can be opened for reading. The
// test never waits: a FIFO or a device at the path is no file.
bool IsFileExist(const std::string& path);

// True when `directory` is a directory holding a readable enrollment database
// file and its index file.
bool IsValidEnrollDBDir(const std::string& directory);

// Opens a regular file for reading without waiting on a FIFO or a device; any
// other kind of entry, or a missing one, gives a closed descriptor.
FileDescriptor OpenRegularFileForReading(const std::string& path);

// Opens `path` for writing at its end, creating it with `mode` (less the
// creation mask) when absent. A link at the path is not followed and a FIFO is
// not waited on: only a regular file with a single name is opened, anything
// else gives a closed descriptor, so a name planted by someone else never
// redirects the writes.
FileDescriptor OpenRegularFileForAppending(const std::string& path, mode_t mode);

// Writes all `size` bytes, resuming after interruptions and short writes.
bool WriteAll(int fd, const void* data, size_t size);

// A name for the open file itself, for libraries that open files only by
// name: opening it opens this very file, whatever its path holds by then.
std::string DescriptorPath(int fd);

}  // namespace kovis
}  // namespace qoral
