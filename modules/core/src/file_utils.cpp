#include "file_utils.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "zel_types.h"

namespace qoral {
namespace kovis {

bool IsFileExist(const std::string& path) { return std::ifstream(path).is_open(); }

bool IsValidEnrollDBDir(const std::string& directory) {
  std::error_code error;
  if (!std::filesystem::is_directory(directory, error)) return false;
  return IsFileExist(directory + kPathDelimiter + kFaceEnrollDatabaseName) &&
         IsFileExist(directory + kPathDelimiter + kFaceEnrollDatabaseIndexName);
}

}  // namespace kovis
}  // namespace qoral
