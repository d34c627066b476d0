// How long the first OrviCreateInstance of programs that start together takes with file logging
// on, with an empty trouble-shooting index, with one of the largest size the library reads, and
// with entries planted beside an empty index (eight of 9,300 names each, the most an entry the
// library reads can hold): the difference is the wait for the index. Every program is a copy of
// this one at a path of its own (the index lists programs by path), loading the built
// libOrviSDK.so; all are let go at once.
// Usage: orvi_log_index_bench [programs...] (default 1 4 16 32).
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "face_test/temp_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Just below what the library reads of an index (64 MiB), leaving room for the names added.
constexpr size_t kLargestIndex = 63u << 20;
constexpr int kPlantedEntries = 8;
constexpr int kPlantedNames = 9300;

// An entry of one program with `names` names, which no program of the SDK writes.
std::string PlantedEntry(int program, int names) {
  std::string text = "{\"/planted/" + std::to_string(program) + "\": [";
  for (int i = 0; i < names; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
  return text + "]}";
}

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// A started copy: waits for the end of the gate pipe, makes its first object, prints the
// steady-clock time at which that call returned.
int RunStartedCopy(const char* library, const char* gate) {
  void* handle = ::dlopen(library, RTLD_NOW);
  if (handle == nullptr) return 2;
  using CreateInstanceFn = int32_t (*)(int32_t, void**);
  auto create = reinterpret_cast<CreateInstanceFn>(::dlsym(handle, "OrviCreateInstance"));
  if (create == nullptr) return 3;
  char byte = 0;
  const int fd = std::atoi(gate);
  while (::read(fd, &byte, 1) < 0) {
  }
  void* out = nullptr;
  create(0, &out);
  std::printf("%lld\n", static_cast<long long>(NowNs()));
  return 0;
}

// An index of about `size` bytes, as the library writes it: programs with twenty logs each.
std::string MakeIndex(size_t size) {
  if (size == 0) return "";
  Json::Value root;
  Json::StreamWriterBuilder writer;
  std::string text;
  for (int program = 0;; ++program) {
    const std::string name = "/usr/local/bin/program_" + std::to_string(program);
    for (int i = 0; i < 20; ++i) {
      root[name].append("/home/user/.local/share/Halvex/OrviSDK/Developer/OrviSDK_2026-01-02_" +
                        std::to_string(i) + "-00.log");
    }
    if (program % 500 != 499) continue;
    text = Json::writeString(writer, root);
    if (text.size() >= size) return text;
  }
}

struct Started {
  pid_t pid = -1;
  std::string output;
};

struct Round {
  std::vector<double> seconds;  // per program, from the gate's opening to its first call's end
  size_t listed = 0;            // programs the index lists afterwards
};

Round RunRound(const std::string& library, int programs, size_t indexSize, int planted) {
  face_test::TempDir data;
  face_test::TempDir copies;
  const std::filesystem::path root = data.path() / "Halvex/OrviSDK";
  std::filesystem::create_directories(root / "Developer");
  std::filesystem::create_directories(root / "TroubleShoot");
  std::ofstream(root / "Developer/Logger.txt") << "severity=2\n";
  if (indexSize != 0) std::ofstream(root / "TroubleShoot/data.json") << MakeIndex(indexSize);
  for (int i = 0; i < planted; ++i) {
    std::ofstream(root / ("TroubleShoot/.entry.planted" + std::to_string(i)))
        << PlantedEntry(i, kPlantedNames);
  }
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  int gate[2];
  if (::pipe(gate) != 0) std::exit(1);
  ::fcntl(gate[1], F_SETFD, FD_CLOEXEC);
  std::vector<Started> started(static_cast<size_t>(programs));
  std::vector<std::string> paths;
  for (int i = 0; i < programs; ++i) {
    const std::filesystem::path copy = copies.path() / ("program" + std::to_string(i));
    std::filesystem::copy_file("/proc/self/exe", copy);
    ::chmod(copy.c_str(), 0755);
    paths.push_back(std::filesystem::canonical(copy).string());
    started[i].output = (copies.path() / ("out" + std::to_string(i))).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, started[i].output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string copyPath = copy.string();
    std::string mode = "--started";
    std::string gateFd = std::to_string(gate[0]);
    std::string lib = library;
    char* argv[] = {copyPath.data(), mode.data(), lib.data(), gateFd.data(), nullptr};
    ::posix_spawn(&started[i].pid, copyPath.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
  }
  ::close(gate[0]);
  // Every copy has loaded the library and waits at the gate by now.
  ::usleep(1500000);
  const int64_t opened = NowNs();
  ::close(gate[1]);
  Round round;
  for (Started& program : started) {
    int status = 0;
    ::waitpid(program.pid, &status, 0);
    std::ifstream out(program.output);
    long long ended = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && (out >> ended)) {
      round.seconds.push_back(static_cast<double>(ended - opened) / 1e9);
    }
  }
  std::ifstream index(root / "TroubleShoot/data.json");
  Json::Value parsed;
  Json::CharReaderBuilder reader;
  std::string errors;
  if (Json::parseFromStream(reader, index, &parsed, &errors)) {
    for (const std::string& path : paths) round.listed += parsed.isMember(path) ? 1 : 0;
  }
  return round;
}

double Percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(share * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--started") return RunStartedCopy(argv[2], argv[3]);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 4, 16, 32};
  const std::string library = ORVI_LOG_INDEX_BENCH_LIBRARY;
  std::printf("programs | index | first call p50 | max | listed\n");
  struct Setting {
    size_t size;
    int planted;
    const char* name;
  };
  const Setting settings[] = {{0, 0, "none"},
                              {kLargestIndex, 0, "63 MiB"},
                              {0, kPlantedEntries, "none, 8 planted entries of 9,300 names"}};
  for (const int programs : counts) {
    for (const Setting& setting : settings) {
      const Round round = RunRound(library, programs, setting.size, setting.planted);
      std::printf("%d | %s | %.2f s | %.2f s | %zu of %d\n", programs, setting.name,
                  Percentile(round.seconds, 0.5), Percentile(round.seconds, 1.0), round.listed,
                  programs);
      std::fflush(stdout);
    }
  }
  return 0;
}
