#include "face_test/temp_dir.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

namespace face_test {

namespace {

constexpr char kPrefix[] = "face_test_";

// The program that made a folder, taken at its start: a child it forks without starting another
// program makes its folders in the program's name, and they live as long as the program.
const pid_t kProgram = ::getpid();

// The program id in the name of one of our folders (face_test_<id>_XXXXXX), or 0.
pid_t ProgramOf(const std::string& name) {
  if (name.rfind(kPrefix, 0) != 0) return 0;
  const char* first = name.data() + sizeof(kPrefix) - 1;
  const char* last = name.data() + name.size();
  pid_t id = 0;
  const auto [end, error] = std::from_chars(first, last, id);
  if (error != std::errc() || end == last || *end != '_' || id <= 0) return 0;
  return id;
}

// A program that a sanitizer, a deadlock guard or ctest's time limit ended had no chance to
// remove its folders; the next program removes those whose program is gone.
void RemoveFoldersOfEndedPrograms() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::temp_directory_path(), error)) {
    const pid_t program = ProgramOf(entry.path().filename().string());
    struct stat status {};
    if (program == 0 || program == kProgram || ::lstat(entry.path().c_str(), &status) != 0 ||
        !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
      continue;
    }
    if (::kill(program, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace

TempDir::TempDir() {
  static std::once_flag swept;
  std::call_once(swept, RemoveFoldersOfEndedPrograms);
  std::string pattern = (std::filesystem::temp_directory_path() /
                         (kPrefix + std::to_string(kProgram) + "_XXXXXX"))
                            .string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace face_test
