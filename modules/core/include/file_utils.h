// File checks shared by the model loading and the enrollment code.
#pragma once

#include <string>

namespace qoral {
namespace kovis {

// True when the file can be opened for reading.
bool IsFileExist(const std::string& path);

// True when `directory` is a directory holding a readable enrollment database
// file and its index file.
bool IsValidEnrollDBDir(const std::string& directory);

}  // namespace kovis
}  // namespace qoral
