// The project's main of every test program (src/gtest_main.cpp), on a probe program of its own:
// what it runs for each filter, the status ctest reads, and the temporary folders of programs
// that ended without removing them. Also the fixture of tests that need the build tree, in a copy
// of the probe whose tree is out of sight (cmake/RunWithoutBuildTree.sh).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/temp_dir.h"

namespace face_test {
namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

std::string ProbeProgram() { return (BuildDir() / "tests" / "face_gtest_main_probe").string(); }

ProbeRun RunCommand(std::string command) {
  command += " 2>&1";
  ProbeRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, read);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The probe with nothing in its environment but `environment`, as ctest's shards start it.
ProbeRun RunProbe(const std::vector<std::string>& environment, const std::string& argument = "") {
  std::string command = "env -i";
  for (const std::string& variable : environment) command += " '" + variable + "'";
  command += " '" + ProbeProgram() + "'";
  if (!argument.empty()) command += " '" + argument + "'";
  return RunCommand(command);
}

// The same as a copy of the probe whose build tree is gone, as the _without_tree shards run the
// test programs.
ProbeRun RunProbeWithoutTree(const std::vector<std::string>& environment) {
  std::string command = std::string("sh '") + FACE_SOURCE_DIR + "/cmake/RunWithoutBuildTree.sh' '" +
                        BuildDir().string() + "' '" + ProbeProgram() + "'";
  for (const std::string& variable : environment) command += " '" + variable + "'";
  return RunCommand(command);
}

bool Ran(const ProbeRun& run, const std::string& test) {
  return run.output.find("[ RUN      ] " + test + "\n") != std::string::npos;
}

class GtestMainTest : public BuildTreeTest {};

// The tests a program leaves out stay out whatever filter a run gives, named or not; the filter
// narrows the rest, from the environment or the command line alike.
TEST_F(GtestMainTest, DefaultExclusionsHoldAndAFilterNarrowsTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    std::string argument;
    std::vector<std::string> ran;
    std::vector<std::string> not_ran;
  };
  const Case cases[] = {
      {"a filter naming a test left out", {"GTEST_FILTER=LeftOut.*:Probe.Passes"}, "",
       {"Probe.Passes"}, {"LeftOut.Fails", "Probe.Fails"}},
      {"a filter on the command line", {}, "--gtest_filter=Probe.Passes:LeftOut.Fails",
       {"Probe.Passes"}, {"LeftOut.Fails", "Probe.Skips"}},
      {"a filter of its own exclusions", {"GTEST_FILTER=-Probe.Fails:Folder.*"}, "",
       {"Probe.Passes", "Probe.Skips"}, {"LeftOut.Fails", "Probe.Fails", "Folder.Leaves"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeRun run = RunProbe(c.environment, c.argument);
    EXPECT_EQ(run.status, 0) << run.output;
    for (const std::string& test : c.ran) EXPECT_TRUE(Ran(run, test)) << test << run.output;
    for (const std::string& test : c.not_ran) EXPECT_FALSE(Ran(run, test)) << test << run.output;
    EXPECT_NE(run.output.find("Note: this program leaves out by default: LeftOut.*"),
              std::string::npos)
        << run.output;
  }
}

// ctest counts a skipped test as skipped, not passed, when its shard says so: a run that
// skipped and failed nothing ends with the status it is given for that; a failure still fails.
TEST_F(GtestMainTest, ASkipShowsInTheStatusOnlyWhereItIsAskedForAndNothingFailed) {
  const std::string skipped = "FACE_TEST_SKIPPED_STATUS=77";
  struct Case {
    const char* filter;
    bool ask;
    int status;
  };
  const Case cases[] = {
      {"Probe.Passes", true, 0},
      {"Probe.Passes:Probe.Skips", true, 77},
      {"Probe.Passes:Probe.Skips", false, 0},
      {"Probe.*", true, 1},
      {"Probe.Fails", false, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> environment = {std::string("GTEST_FILTER=") + c.filter};
    if (c.ask) environment.push_back(skipped);
    const ProbeRun run = RunProbe(environment);
    EXPECT_EQ(run.status, c.status) << c.filter << (c.ask ? " asked" : "") << run.output;
  }
}

// A fixture of tests that need the build tree sets up, runs and tears down where the tree is;
// in a copy whose tree is gone, its test skips, saying why, and neither its set-up nor its
// tear-down runs (they may take the tree's files for granted).
TEST_F(GtestMainTest, BuildTreeFixturesSkipWholeInACopyWithoutItsTree) {
  const std::string filter = "GTEST_FILTER=BuildTree.*";
  const char* const steps[] = {"set up with the tree", "ran with the tree",
                               "torn down with the tree"};
  const ProbeRun with = RunProbe({filter});
  EXPECT_EQ(with.status, 0) << with.output;
  for (const char* step : steps) EXPECT_NE(with.output.find(step), std::string::npos) << step;

  const ProbeRun without = RunProbeWithoutTree({filter});
  if (without.status == 77) GTEST_SKIP() << without.output;
  EXPECT_EQ(without.status, 0) << without.output;
  EXPECT_NE(without.output.find("[  SKIPPED ] BuildTree.Needs"), std::string::npos)
      << without.output;
  EXPECT_NE(without.output.find("this program finds no build tree (it was built in " +
                                BuildDir().string() + ", which is no build tree now)"),
            std::string::npos)
      << without.output;
  for (const char* step : steps) EXPECT_EQ(without.output.find(step), std::string::npos) << step;
}

std::string FolderOf(const ProbeRun& run) {
  const size_t at = run.output.find("folder: ");
  if (at == std::string::npos) return "";
  return run.output.substr(at + 8, run.output.find('\n', at) - at - 8);
}

// A program ended without removing its temporary folders (as by a sanitizer report): the next
// program to make one removes them, and leaves those of programs still running alone. The probes
// keep theirs in a temporary folder of this test's own, out of other programs' way.
TEST_F(GtestMainTest, FoldersOfEndedProgramsGoWithTheNextProgramsFirstFolder) {
  TempDir temporary;
  const std::string tmpdir = "TMPDIR=" + temporary.path().string();
  const std::filesystem::path running =
      temporary.path() / ("face_test_" + std::to_string(::getpid()) + "_Running");
  std::filesystem::create_directory(running);
  const ProbeRun left = RunProbe({tmpdir, "GTEST_FILTER=Folder.Leaves"});
  const std::string folder = FolderOf(left);
  ASSERT_FALSE(folder.empty()) << left.output;
  EXPECT_EQ(std::filesystem::path(folder).parent_path(), temporary.path());
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  const ProbeRun next = RunProbe({tmpdir, "GTEST_FILTER=Folder.Makes"});
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::is_directory(running));
  const std::string made = FolderOf(next);
  ASSERT_FALSE(made.empty()) << next.output;
  EXPECT_FALSE(std::filesystem::exists(made));
}

}  // namespace
}  // namespace face_test
