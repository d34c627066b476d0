/*
 * Checks the built library from outside, mostly by running a probe program that gets the library's
 * path and a scenario name. Each run is a new process, so the library's first call there really is
 * the first. The tests judge the probe by its exit status and by the files it leaves in a
 * temporary data folder; one test reads the exported symbols with nm instead. Environment
 * variables are set in this process and inherited by the probe, so the ScopedEnv objects and the
 * folder must stay alive until it has ended.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

std::string BuildDir() {
  // getenv returns null for an unset variable, and a std::string must not be built from null,
  // hence the check below.
  const char* build = std::getenv("FACE_BUILD_DIR");
  return build != nullptr ? build : "";
}

std::string LibraryPath() { return BuildDir() + "/lib/libOrviSDK.so"; }
std::string ProbePath() { return BuildDir() + "/tests/orvi_sdk_probe"; }

// Runs the probe with the current environment; its exit status.
int RunProbe(const std::string& scenario) {
  const std::string probe = ProbePath();
  const std::string library = LibraryPath();
  // The casts only fit the parameter type of posix_spawn. The pointers refer to the local strings
  // above, and the list must end with a null pointer.
  char* argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(library.c_str()),
                  const_cast<char*>(scenario.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawn returns an error number directly, so any value but 0 means that no child was
  // started. Passing environ hands on the variables set by ScopedEnv.
  if (::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  // A probe killed by a signal has no exit status and gives -1. Real statuses lie between 0 and
  // 255, so a crash can't be taken for a result.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(OrviSdkLibraryTest, DataManagerThroughTheBuiltLibrary) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  orvi_test::ScopedEnv folder("PROBE_DATA_DIR", data.path().string());
  EXPECT_EQ(RunProbe("data-manager"), 0);
}

TEST(OrviSdkLibraryTest, ExportsExactlyTheTwoEntryPoints) {
  // --defined-only leaves out the symbols that the library merely imports, so what remains is what
  // it offers to others.
  FILE* pipe = ::popen(("nm -D --defined-only " + LibraryPath()).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // A line with fewer than three fields leaves name empty and is skipped.
    if (!name.empty()) exported.insert(name);
  }
  // pclose returns the command's exit status, so a failing nm is reported here and not as a
  // puzzling difference in the sets.
  ASSERT_EQ(::pclose(pipe), 0);
  EXPECT_EQ(exported, (std::set<std::string>{"OrviCreateInstance", "OrviSetFRLogSink"}));
}

TEST(OrviSdkLibraryTest, IdTableWithoutLogConfiguration) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  EXPECT_EQ(RunProbe("ids"), 0);
  // Without "Logger.txt" no log file and no index appear.
  EXPECT_FALSE(std::filesystem::exists(data / "Halvex/OrviSDK/TroubleShoot"));
  // Stricter than the check above: nothing at all may have been written into the data folder.
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

TEST(OrviSdkLibraryTest, SinkInstalledBeforeTheFirstCallIsReplaced) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  EXPECT_EQ(RunProbe("sink-before"), 0);
}

// Sinks installed after the first call take the records from the library sink, so its file keeps
// only what was logged before; null leaves records with no sink at all.
TEST(OrviSdkLibraryTest, SinkInstalledAfterTheFirstCallGetsTheRecords) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  const std::string developer = data / "Halvex/OrviSDK/Developer";
  std::filesystem::create_directories(developer);
  // Has to exist before the probe starts, because logging is set up during the first call into the
  // library.
  orvi_test::WriteText(developer + "/Logger.txt", "severity=2\n");
  ASSERT_EQ(RunProbe("sink-after"), 0);

  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator(developer)) {
    if (entry.path().extension() == ".log") logs.push_back(entry.path().string());
  }
  ASSERT_EQ(logs.size(), 1u);
  const std::string text = orvi_test::ReadText(logs[0]);
  EXPECT_NE(text.find("appBundlePath=before,"), std::string::npos) << text;
  // The comma ends the search text, so only the complete value matches. Records with these three
  // must have gone to the later sinks or nowhere, while "before" was logged ahead of them and has
  // to be in the file.
  for (const char* bundle : {"first", "second", "none"}) {
    EXPECT_EQ(text.find(std::string("appBundlePath=") + bundle + ","), std::string::npos) << text;
  }
}

TEST(OrviSdkLibraryTest, ConcurrentFirstCallsSetUpLoggingOnce) {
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
  // Moves forward with each match, so the six records must appear in exactly this order. The
  // second search, from found + 1, fails the test if a racing first call had written the same
  // record again.
  size_t position = 0;
  for (const char* prefix : kPrefixes) {
    const std::string record = std::string("[OrviSDK][INFO][InitLogSink][");
    const size_t found = text.find(prefix, position);
    ASSERT_NE(found, std::string::npos) << prefix << "\n" << text;
    EXPECT_EQ(text.find(prefix, found + 1), std::string::npos) << "twice: " << prefix;
    // Searches backwards from the match, so it is enough that such a record header stands
    // somewhere before it.
    EXPECT_NE(text.rfind(record, found), std::string::npos);
    position = found;
  }
  EXPECT_NE(text.find("Process Path : " + ProbePath()), std::string::npos) << text;
  EXPECT_NE(text.find(" MB \t"), std::string::npos);
  EXPECT_EQ(text.find("00000007\t"), std::string::npos) << "more than the six records";

  Json::Value index;
  std::istringstream index_text(
      orvi_test::ReadText(data / "Halvex/OrviSDK/TroubleShoot/data.json"));
  // JsonCpp's stream operator throws on malformed text, so a damaged index fails the test here.
  index_text >> index;
  // The index maps a program's path to an array of its log files. One entry, equal to the only log
  // found, shows that the concurrent calls registered the file once.
  ASSERT_TRUE(index[ProbePath()].isArray());
  ASSERT_EQ(index[ProbePath()].size(), 1u);
  EXPECT_EQ(index[ProbePath()][0].asString(), logs[0]);
}

// The anti-spoofing types 12, 34, 57 and 38 of the built library, one frame each, over the fake
// plug-ins.
TEST(OrviSdkLibraryTest, AntiSpoofingTypesJudgeAFrame) {
  face_test::TempDir data;
  orvi_test::ScopedEnv home("XDG_DATA_HOME", data.path().string());
  orvi_test::ScopedEnv bundle("ORVI_PROBE_BUNDLE", face_test::FakePluginBundle());
  // The probe gets the same folder twice: here as its own setting, and above as the data home in
  // which the CacheData folder is expected afterwards.
  orvi_test::ScopedEnv folder("ORVI_PROBE_DATA", data.path().string());
  EXPECT_EQ(RunProbe("2das"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(data / "Halvex/OrviSDK/CacheData"));
}

}  // namespace
