#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "face_test/become_user.h"
#include "face_test/build_dir.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"

namespace {

std::string LibraryPath() { return (face_test::BuildDir() / "lib/libOrviSDK.so").string(); }
std::string ProbePath() { return (face_test::BuildDir() / "tests/orvi_sdk_probe").string(); }

// The built library, driven by the probe in processes of their own.
class OrviSdkLibraryTest : public testing::Test {
 protected:
  void SetUp() override { FACE_SKIP_WITHOUT_BUILD_DIR(); }
};

// Runs the probe with the current environment.
orvi_test::ProgramRun RunProbeProgram(const std::string& scenario) {
  return orvi_test::RunProgram({ProbePath(), LibraryPath(), scenario},
                               orvi_test::CurrentEnvironment());
}

// The probe's exit status, its standard error passed on.
int RunProbe(const std::string& scenario) {
  const orvi_test::ProgramRun run = RunProbeProgram(scenario);
  std::fputs(run.err.c_str(), stderr);
  return run.status;
}

TEST_F(OrviSdkLibraryTest, DataManagerThroughTheBuiltLibrary) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  orvi_test::ScopedEnv folder("PROBE_DATA_DIR", data.path().string());
  EXPECT_EQ(RunProbe("data-manager"), 0);
}

TEST_F(OrviSdkLibraryTest, ExportsExactlyTheTwoEntryPoints) {
  FILE* pipe = ::popen(("nm -D --defined-only " + LibraryPath()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (!name.empty()) exported.insert(name);
  }
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(exported, (std::set<std::string>{"OrviCreateInstance", "OrviSetFRLogSink"}));
}

TEST_F(OrviSdkLibraryTest, IdTableWithoutLogConfiguration) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  EXPECT_EQ(RunProbe("ids"), 0);
  // Without "Logger.txt" no log file and no index appear.
  EXPECT_FALSE(std::filesystem::exists(data / "Halvex/OrviSDK/TroubleShoot"));
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

TEST_F(OrviSdkLibraryTest, SinkInstalledBeforeTheFirstCallIsReplaced) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  EXPECT_EQ(RunProbe("sink-before"), 0);
}

// Sinks installed after the first call take the records from the library sink, so its file keeps
// only what was logged before; null leaves records with no sink at all.
TEST_F(OrviSdkLibraryTest, SinkInstalledAfterTheFirstCallGetsTheRecords) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  const std::string developer = data / "Halvex/OrviSDK/Developer";
  std::filesystem::create_directories(developer);
  orvi_test::WriteText(developer + "/Logger.txt", "severity=2\n");
  ASSERT_EQ(RunProbe("sink-after"), 0);

  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(developer)) {
    if (entry.path().extension() == ".log") logs.push_back(entry.path().string());
  }
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = orvi_test::ReadText(logs[0]);
  EXPECT_NE(text.find("appBundlePath=before,"), std::string::npos) << text;
  for (const char* bundle : {"first", "second", "none"}) {
    EXPECT_EQ(text.find(std::string("appBundlePath=") + bundle + ","), std::string::npos) << text;
  }
}

TEST_F(OrviSdkLibraryTest, ConcurrentFirstCallsSetUpLoggingOnce) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  const std::string developer = data / "Halvex/OrviSDK/Developer";
  std::filesystem::create_directories(developer);
  orvi_test::WriteText(developer + "/Logger.txt", "severity=2\n");
  ASSERT_EQ(RunProbe("first-calls"), 0);

  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(developer)) {
    if (entry.path().extension() == ".log") logs.push_back(entry.path().string());
  }
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(
      std::regex_search(logs[0], std::regex("/OrviSDK_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d\\.log$")));
  const std::string text = orvi_test::ReadText(logs[0]);
  const char* const kPrefixes[] = {"Process Path : ",
                                   "CPU Name : ",
                                   "RAM Size : ",
                                   "OS Version: ",
                                   "Module Product and File Version: 6.17.13",
                                   "VGA Name : "};
  size_t position = 0;
  for (const char* prefix : kPrefixes) {
    const std::string record = std::string("[OrviSDK][INFO][InitLogSink][");
    const size_t found = text.find(prefix, position);
    ASSERT_NE(found, std::string::npos) << prefix << "\n" << text;
    EXPECT_EQ(text.find(prefix, found + 1), std::string::npos) << "twice: " << prefix;
    EXPECT_NE(text.rfind(record, found), std::string::npos);
    position = found;
  }
  EXPECT_NE(text.find("Process Path : " + ProbePath()), std::string::npos) << text;
  EXPECT_NE(text.find(" MB \t"), std::string::npos);
  EXPECT_EQ(text.find("00000007\t"), std::string::npos) << "more than the six records";

  Json::Value index;
  std::istringstream index_text(
      orvi_test::ReadText(data / "Halvex/OrviSDK/TroubleShoot/data.json"));
  index_text >> index;
  ASSERT_TRUE(index[ProbePath()].isArray());
  ASSERT_EQ(index[ProbePath()].size(), 1u);
  EXPECT_EQ(index[ProbePath()][0].asString(), logs[0]);
}

// The developer folder's regular files with the extension ".log".
std::vector<std::string> RegularLogFiles(const std::filesystem::path& developer) {
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(developer)) {
    if (entry.path().extension() == ".log" && entry.is_regular_file() && !entry.is_symlink()) {
      logs.push_back(entry.path().string());
    }
  }
  return logs;
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode;
}

// A FIFO, a symbolic link or a hard link in place of a log file: the first call returns all the
// same, file logging stays off (a refused index is only left as it is) with one line on standard
// error, and nothing is written through the link, nor are the linked file's entries merged.
TEST_F(OrviSdkLibraryTest, LogFilesThatAreNoRegularFilesAreRefused) {
  for (const std::string file : {"Developer/Logger.txt", "TroubleShoot/data.json", "daily log"}) {
    for (const orvi_test::Planted planted : {orvi_test::Planted::kFifo, orvi_test::Planted::kSymbolicLink, orvi_test::Planted::kHardLink}) {
      SCOPED_TRACE(file + orvi_test::PlantedName(planted));
      face_test::TempDir data;
      face_test::TempDir elsewhere;
      const std::filesystem::path root = data.path() / "Halvex/OrviSDK";
      std::filesystem::create_directories(root / "Developer");
      std::filesystem::create_directories(root / "TroubleShoot");
      // A configuration that switches file logging on, should a link to it be followed; in place
      // of the index, an index with an entry of its own.
      const std::string target = elsewhere / "target";
      const std::string content = file == "TroubleShoot/data.json"
                                      ? "{\n\t\"/elsewhere\" : [ \"elsewhere.log\" ]\n}\n"
                                      : "severity=2\n";
      orvi_test::WriteText(target, content);
      std::vector<std::string> paths;
      if (file == "daily log") {
        for (const std::string& name : orvi_test::DeveloperLogNamesOfAStartNow()) {
          paths.push_back((root / "Developer" / name).string());
        }
      } else {
        paths.push_back((root / file).string());
      }
      if (file != "Developer/Logger.txt") {
        orvi_test::WriteText((root / "Developer/Logger.txt").string(), "severity=2\n");
      }
      for (const std::string& path : paths) ASSERT_EQ(orvi_test::Plant(planted, target, path), 0);
      orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
      const orvi_test::ProgramRun run = RunProbeProgram("ids");
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_NE(run.err.find(" is not a regular file: "), std::string::npos) << run.err;
      EXPECT_EQ(orvi_test::ReadText(target), content);
      for (const std::string& path : paths) {
        if (planted == orvi_test::Planted::kHardLink) {
          EXPECT_EQ(std::filesystem::hard_link_count(path), 1u + paths.size()) << path;
        } else {
          EXPECT_EQ(ModeOf(path) & S_IFMT, planted == orvi_test::Planted::kFifo ? S_IFIFO : S_IFLNK) << path;
        }
      }
      // The log file of a run whose index alone is refused, and the planted hard links.
      size_t logs = file == "TroubleShoot/data.json" ? 1 : 0;
      if (file == "daily log" && planted == orvi_test::Planted::kHardLink) logs = paths.size();
      EXPECT_EQ(RegularLogFiles(root / "Developer").size(), logs);
      // Nothing is left behind in the index's folder but its lock file (without file logging,
      // not even that).
      std::set<std::string> trouble_shoot;
      for (const auto& entry : std::filesystem::directory_iterator(root / "TroubleShoot")) {
        trouble_shoot.insert(entry.path().filename().string());
      }
      const std::set<std::string> left =
          file == "TroubleShoot/data.json" ? std::set<std::string>{"data.json", "data.lock"}
                                           : std::set<std::string>();
      EXPECT_EQ(trouble_shoot, left);
    }
  }
}

// Under the file-creation mask 0 the log file, the index and its folder get the shared modes:
// nothing is world-writable.
TEST_F(OrviSdkLibraryTest, LogFilesGetTheSharedModesUnderUmaskZero) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  orvi_test::ScopedEnv mask("PROBE_UMASK", std::string("0"));
  const std::filesystem::path root = data.path() / "Halvex/OrviSDK";
  std::filesystem::create_directories(root / "Developer");
  orvi_test::WriteText((root / "Developer/Logger.txt").string(), "severity=2\n");
  ASSERT_EQ(RunProbe("ids"), 0);
  const std::vector<std::string> logs = RegularLogFiles(root / "Developer");
  ASSERT_EQ(logs.size(), 1u);
  const mode_t folder = ModeOf((root / "TroubleShoot").string()) & 07777;
  EXPECT_TRUE(folder == 0775 || folder == 0755) << std::oct << folder;
  const mode_t file = folder & 0664;  // 0664 beside 0775, 0644 beside 0755
  EXPECT_EQ(ModeOf(logs[0]) & 07777, file) << std::oct << ModeOf(logs[0]);
  EXPECT_EQ(ModeOf((root / "TroubleShoot/data.json").string()) & 07777, file);
}

// Programs that start together, some setting up the library's file logging and some reporting a
// failed load through the client loader, all keep their entries in the one index: each reads,
// merges and replaces it in its turn.
TEST_F(OrviSdkLibraryTest, ProgramsStartingTogetherKeepEachOthersIndexEntries) {
  constexpr int kSdkPrograms = 16;
  constexpr int kClientPrograms = 8;
  face_test::TempDir data;
  face_test::TempDir programs;
  const std::filesystem::path root = data.path() / "Halvex/OrviSDK";
  std::filesystem::create_directories(root / "Developer");
  std::filesystem::create_directories(root / "TroubleShoot");
  orvi_test::WriteText((root / "Developer/Logger.txt").string(), "severity=2\n");
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  orvi_test::StartGate gate;
  std::vector<std::string> environment = orvi_test::CurrentEnvironment();
  environment.push_back(gate.Setting());
  const std::string client = (face_test::BuildDir() / "tests/orvi_sdk_client_probe").string();
  std::vector<std::string> sdk_programs;
  std::vector<orvi_test::StartedProgram> started;
  for (int i = 0; i < kSdkPrograms; ++i) {
    // The index lists a program's log file once, so each program needs a path of its own.
    const std::string copy = programs / ("probe" + std::to_string(i));
    std::filesystem::copy_file(ProbePath(), copy);
    sdk_programs.push_back(std::filesystem::canonical(copy).string());
    started.push_back(orvi_test::StartProgram({copy, LibraryPath(), "first-call"}, environment));
    if (i >= kClientPrograms) continue;
    started.push_back(orvi_test::StartProgram(
        {client, "load", programs / "none", "libMissing.so", "1"}, environment));
  }
  gate.Open();
  for (orvi_test::StartedProgram& program : started) {
    const orvi_test::ProgramRun run = orvi_test::FinishProgram(&program);
    EXPECT_EQ(run.status, 0) << run.err;
  }

  Json::Value index;
  std::istringstream text(orvi_test::ReadText((root / "TroubleShoot/data.json").string()));
  text >> index;
  for (const std::string& program : sdk_programs) EXPECT_EQ(index[program].size(), 1u) << program;
  EXPECT_EQ(index[std::filesystem::canonical(client).string()].size(),
            static_cast<Json::ArrayIndex>(kClientPrograms));
  // Every entry was merged and removed.
  for (const auto& entry : std::filesystem::directory_iterator(root / "TroubleShoot")) {
    EXPECT_NE(entry.path().filename().string().rfind(".entry.", 0), 0u) << entry.path();
  }
}

// A copy of the probe at a path of its own in `folder`, which everyone may run; its canonical
// path is the program's key in the index.
std::string ProbeCopy(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path copy = folder / name;
  std::filesystem::copy_file(ProbePath(), copy);
  ::chmod(folder.c_str(), 0755);
  ::chmod(copy.c_str(), 0755);
  return std::filesystem::canonical(copy).string();
}

// The data folder of a device whose log files belong to root: file logging on, an index with an
// entry of another program, every folder readable by all.
std::filesystem::path RootOwnedLogFolders(const face_test::TempDir& data) {
  const std::filesystem::path root = data.path() / "Halvex/OrviSDK";
  std::filesystem::create_directories(root / "Developer");
  std::filesystem::create_directories(root / "TroubleShoot");
  for (const std::filesystem::path& folder :
       {data.path(), data.path() / "Halvex", root, root / "Developer", root / "TroubleShoot"}) {
    ::chmod(folder.c_str(), 0755);
  }
  orvi_test::WriteText((root / "Developer/Logger.txt").string(), "severity=2\n");
  orvi_test::WriteText((root / "TroubleShoot/data.json").string(),
                       "{\n\t\"/earlier\" : [ \"earlier.log\" ]\n}\n");
  ::chmod((root / "Developer/Logger.txt").c_str(), 0644);
  ::chmod((root / "TroubleShoot/data.json").c_str(), 0644);
  return root;
}

// Another user of the device may read the index's folder but write nothing in it. Whatever locks
// it holds there (on the folder itself, a read lock on the index) hold no program up: the first
// call returns at once and the program's entry is written. And a program of that user, which
// cannot open the lock file for writing, leaves the index as it is with a line at once.
TEST_F(OrviSdkLibraryTest, AUserWhoCannotWriteTheLockFileHoldsNoProgramUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  face_test::TempDir data;
  face_test::TempDir programs;
  const std::filesystem::path root = RootOwnedLogFolders(data);
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  // The lock file exists, as it does once any program has logged.
  const std::string first = ProbeCopy(programs.path(), "first");
  ASSERT_EQ(orvi_test::RunProgram({first, LibraryPath(), "first-call"},
                                  orvi_test::CurrentEnvironment())
                .status,
            0);
  const std::string lock = (root / "TroubleShoot/data.lock").string();
  ASSERT_EQ(ModeOf(lock) & 0007, 0u) << std::oct << ModeOf(lock);
  // A tree built below a folder closed to other users (a private home, a mktemp folder) keeps
  // the library out of that user's reach; nothing of the index can be shown then.
  orvi_test::StartedProgram loader = orvi_test::StartProgramAs(
      65534, {first, LibraryPath(), "load"}, orvi_test::CurrentEnvironment());
  const orvi_test::ProgramRun load = orvi_test::FinishProgram(&loader);
  if (load.status != 0) {
    GTEST_SKIP() << "user 65534 cannot load the built library from here: " << load.err;
  }

  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    if (!face_test::BecomeUser(65534)) ::_exit(1);
    const int folder = ::open((root / "TroubleShoot").c_str(), O_RDONLY | O_DIRECTORY);
    const int index = ::open((root / "TroubleShoot/data.json").c_str(), O_RDONLY);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    if (folder == -1 || ::flock(folder, LOCK_EX) != 0 || index == -1 ||
        ::fcntl(index, F_OFD_SETLK, &shared) != 0 || ::open(lock.c_str(), O_RDONLY) != -1) {
      ::_exit(2);
    }
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the other user could not take its locks";

  const std::string second = ProbeCopy(programs.path(), "second");
  const auto start = std::chrono::steady_clock::now();
  const orvi_test::ProgramRun run =
      orvi_test::RunProgram({second, LibraryPath(), "first-call"}, orvi_test::CurrentEnvironment());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.err;
  // A program held up waits the lock's limit, ten seconds; this one is not held at all.
  EXPECT_LT(took, std::chrono::seconds(8));

  // As that user, with a log folder it may write (and no root log of the same minute in it): the
  // log is written, the index is not.
  ::chmod((root / "Developer").c_str(), 0777);
  for (const std::string& log : RegularLogFiles(root / "Developer")) std::filesystem::remove(log);
  const std::string third = ProbeCopy(programs.path(), "third");
  const auto other_start = std::chrono::steady_clock::now();
  orvi_test::StartedProgram other = orvi_test::StartProgramAs(
      65534, {third, LibraryPath(), "first-call"}, orvi_test::CurrentEnvironment());
  const orvi_test::ProgramRun other_run = orvi_test::FinishProgram(&other);
  const auto other_took = std::chrono::steady_clock::now() - other_start;
  EXPECT_EQ(other_run.status, 0) << other_run.err;
  EXPECT_NE(other_run.err.find(lock + " cannot be opened for writing: "), std::string::npos)
      << other_run.err;
  EXPECT_LT(other_took, std::chrono::seconds(8));

  ::close(release[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  Json::Value index;
  std::istringstream text(orvi_test::ReadText((root / "TroubleShoot/data.json").string()));
  text >> index;
  EXPECT_EQ(index["/earlier"].size(), 1u);
  EXPECT_EQ(index[first].size(), 1u);
  EXPECT_EQ(index[second].size(), 1u);
  EXPECT_FALSE(index.isMember(third));
}

// A member of the device's group made the index's lock file under a loose file-creation mask
// (0644), and a user who may only read the folder opened it and holds a read lock. A program of
// root (which may replace any file) puts a fresh lock file of the private mode in its place and is
// not held up; the reader's lock holds nothing any more.
TEST_F(OrviSdkLibraryTest, ALockFileOthersMayReadHoldsNoProgramUp) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to other users needs root";
  face_test::TempDir data;
  face_test::TempDir programs;
  const std::filesystem::path root = RootOwnedLogFolders(data);
  ASSERT_EQ(::chmod((root / "TroubleShoot").c_str(), 0777), 0);
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  const std::string lock = (root / "TroubleShoot/data.lock").string();
  ASSERT_EQ(face_test::RunAsUser(65534,
                                 [&] {
                                   ::umask(022);
                                   const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT, 0666);
                                   return fd != -1 && ::close(fd) == 0 ? 0 : 1;
                                 }),
            0);
  ASSERT_EQ(ModeOf(lock) & 0777, 0644u);
  face_test::HoldingChild reader(65533, [&] {
    const int fd = ::open(lock.c_str(), O_RDONLY);
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    return fd != -1 && ::fcntl(fd, F_OFD_SETLK, &shared) == 0 ? 0 : 1;
  });
  ASSERT_TRUE(reader.taken());

  const std::string program = ProbeCopy(programs.path(), "program");
  const auto start = std::chrono::steady_clock::now();
  const orvi_test::ProgramRun run =
      orvi_test::RunProgram({program, LibraryPath(), "first-call"}, orvi_test::CurrentEnvironment());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.err;
  // A program held up by the reader waits the lock's limit, ten seconds.
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_EQ(ModeOf(lock) & 0007, 0u) << std::oct << ModeOf(lock);
  Json::Value index;
  std::istringstream text(orvi_test::ReadText((root / "TroubleShoot/data.json").string()));
  text >> index;
  EXPECT_EQ(index[program].size(), 1u);
}

// The anti-spoofing types 12, 34, 57 and 38 of the built library, one frame each, over the fake
// plug-ins.
TEST_F(OrviSdkLibraryTest, AntiSpoofingTypesJudgeAFrame) {
  face_test::TempDir data;
  orvi_test::ScopedEnv home("XDG_DATA_HOME", data.path().string());
  orvi_test::ScopedEnv bundle("ORVI_PROBE_BUNDLE", face_test::FakePluginBundle());
  orvi_test::ScopedEnv folder("ORVI_PROBE_DATA", data.path().string());
  EXPECT_EQ(RunProbe("2das"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(data / "Halvex/OrviSDK/CacheData"));
}

}  // namespace
