// What another user of a shared folder can leave at a name a program is about
// to write: a link to a file of theirs, or a FIFO that no one reads. Tests put
// one at each name a call writes and then check that the call answered and
// that what the link points at is unchanged.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace face_test {

enum class Planted { kLink, kFifo };

inline const char* PlantedName(Planted kind) { return kind == Planted::kLink ? "link" : "FIFO"; }

// Puts a link or a FIFO at `path`; a link points at `target`, which holds
// `content`.
inline void Plant(Planted kind, const std::string& path, const std::string& target,
                  const std::string& content) {
  if (kind == Planted::kLink) {
    std::ofstream(target, std::ios::binary) << content;
    std::filesystem::create_symlink(target, path);
  } else {
    ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
  }
}

// The planted entry is still there, of its kind, and a link's target still
// holds `content`.
inline void ExpectUntouched(Planted kind, const std::string& path, const std::string& target,
                            const std::string& content) {
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0) << path << " was removed";
  if (kind == Planted::kLink) {
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << path;
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content) << target;
  } else {
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << path;
  }
}

// Runs `call` on a thread of its own and waits a generous while for it. A call
// that waits on a FIFO (the fault under test) is let go by opening the FIFOs
// at both ends, so that the test fails instead of hanging. True when the call
// answered without that help.
template <typename Call>
bool AnswersWithoutWaitingOnFifos(Call call, const std::vector<std::string>& fifos) {
  std::future<void> done = std::async(std::launch::async, std::move(call));
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
    done.get();
    return true;
  }
  std::vector<int> ends;
  for (const std::string& fifo : fifos) ends.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK));
  done.get();
  for (const int end : ends) {
    if (end >= 0) ::close(end);
  }
  return false;
}

}  // namespace face_test
