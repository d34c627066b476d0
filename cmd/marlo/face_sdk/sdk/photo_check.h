// Whether a photo may be handed to an engine, judged before the engine
// decodes the whole of it: from its header, and while a memory limit is set,
// from what decoding it costs in the photo's format (DecodeMemory) beside its
// file.
#pragma once

#include <optional>
#include <string>

#include "image_header/photo_snapshot.h"
#include "utils/error/error.h"

namespace marlo {

// Reads the photo once into a private copy and checks the copy: the engine is
// then handed the copy's path, so that it decodes exactly what was checked,
// whatever happens to the file meanwhile. Refused, with the reason, when the
// file cannot be read or holds more than a photo file may
// (image_header::kMaxPhotoFileBytes) or, while a memory limit is set, more
// than fits twice (this copy and the engine's own) in the memory available
// above the limit; when its header declares more pixels than a photo may have
// (image_header::kMaxPhotoPixels); and, while a memory limit is set, when
// the two copies and the decoding would not fit there. A photo whose size its
// header does not tell is left to the engine, which knows what it can read.
Error ReadCheckedPhoto(const std::string& image_path,
                       std::optional<image_header::PhotoSnapshot>* photo,
                       const std::string& meminfo_path = "/proc/meminfo");

// The same check on the file itself, for an engine that reads the photo by
// its own path: a file changed after the check is not seen. A path that names
// anything but a regular file (a pipe, a device, a folder, a socket) is
// refused, without being opened; a path that names nothing is left to the
// engine.
Error CheckPhotoSize(const std::string& image_path,
                     const std::string& meminfo_path = "/proc/meminfo");

}  // namespace marlo
