// The SDK client loader: its data folder, developer log and trouble-shooting file, in probe
// processes of their own (the developer log is one per process), and the trouble-shooting
// record's reader and writer in this process.
#include <gtest/gtest.h>
#include <json/json.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/JsonParser.h"
#include "face_test/build_dir.h"
#include "face_test/build_tree_test.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"

namespace {

namespace fs = std::filesystem;
using OrviSDKClient::JsonParser;

// The probe is built next to the tests, so the path is meaningful only where a build folder is
// available.
std::string ClientProbePath() {
  return (face_test::BuildDir() / "tests/orvi_sdk_client_probe").string();
}

struct ClientProbeRun {
  // Starts at -1, so a run that was never filled in does not look like a successful exit.
  int status = -1;
  std::vector<std::string> lines;
  std::string err;
};

// Runs `program` (the probe or a copy of it) with this process's environment less HOME and
// XDG_DATA_HOME, plus `env`; its exit status, standard output lines and standard error.
ClientProbeRun RunClientProbe(const std::string& program, const std::vector<std::string>& args,
                              const std::map<std::string, std::string>& env) {
  std::vector<std::string> environment;
  for (const std::string& text : orvi_test::CurrentEnvironment()) {
    // rfind with position 0 is a prefix test: "HOME=/root" is left out, while "MYHOME=/x" stays.
    // The two variables decide the data folder, so values of the calling user must not leak into a
    // case.
    if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0) continue;
    environment.push_back(text);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  // The path of the program also serves as its first argument, ahead of the arguments of the case.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const orvi_test::ProgramRun program_run = orvi_test::RunProgram(argv, environment);
  ClientProbeRun run;
  run.status = program_run.status;
  run.err = program_run.err;
  std::istringstream text(program_run.out);
  // getline drops the line ends, and a final newline does not produce an extra empty entry:
  // "failed\nlog=/x\n" gives two lines.
  for (std::string line; std::getline(text, line);) run.lines.push_back(line);
  return run;
}

std::string ClientPasswdHome(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  // Copies the folder into a string, because getpwuid returns a record that a later call may
  // overwrite. A user without an entry gives an empty string.
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// The number customarily given to the user nobody on Linux.
constexpr uid_t kClientNobody = 65534;

// ---- the data folder ----

TEST(OrviSdkClientAppDataTest, FolderPerEnvironmentAndUser) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  if (::getuid() != 0) GTEST_SKIP() << "the cases of other users need root to switch to them";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    // The user the probe switches to; without a value it stays with the user of this process,
    // which is root here.
    std::optional<uid_t> user;
    std::string expected;
  };
  const std::string rootHome = ClientPasswdHome(0);
  const std::string nobodyHome = ClientPasswdHome(kClientNobody);
  // The expected folders of root are built from this value; without it they would shrink to
  // "/.local/share" and prove nothing.
  ASSERT_FALSE(rootHome.empty());
  // XDG_DATA_HOME counts only when it is an absolute path. Otherwise an ordinary user gets the
  // folder below HOME, or below the home of the password entry when HOME is not set. Root gets the
  // password entry even when HOME names another folder.
  const std::vector<Case> cases = {
      {"absolute XDG folder",
       {{"XDG_DATA_HOME", "/srv/data"}, {"HOME", "/h"}},
       std::nullopt,
       "/srv/data"},
      {"relative XDG folder, user",
       {{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/u"}},
       kClientNobody,
       "/home/u/.local/share"},
      {"empty XDG folder, user",
       {{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}},
       kClientNobody,
       "/home/u/.local/share"},
      {"user without HOME", {}, kClientNobody, nobodyHome + "/.local/share"},
      {"user with an empty HOME", {{"HOME", ""}}, kClientNobody, ""},
      {"root takes the password entry",
       {{"HOME", "/home/u"}},
       std::nullopt,
       rootHome + "/.local/share"},
      {"root with a relative XDG folder",
       {{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}},
       std::nullopt,
       rootHome + "/.local/share"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"appdata"};
    // The user id travels as an optional second argument, and the switch takes place inside the
    // probe; this process stays root for the cases that follow.
    if (c.user) args.push_back(std::to_string(*c.user));
    const ClientProbeRun run = RunClientProbe(ClientProbePath(), args, c.env);
    ASSERT_EQ(run.status, 0) << c.name;
    // The probe answers with a single line, and the assertion protects the access to lines[0].
    ASSERT_EQ(run.lines.size(), 1u) << c.name;
    EXPECT_EQ(run.lines[0], c.expected) << c.name;
  }
}

// ---- the failure report ----

class OrviSdkClientLoadTest : public face_test::BuildTreeTest {
 protected:
  // A data folder with the developer and trouble-shooting folders of the SDK in it.
  std::string MakeDataFolder(const std::string& name, bool withFolders = true) {
    const fs::path data = dir_.path() / name;
    fs::create_directories(data);
    // The loader does not create these folders; when they are missing it writes neither file,
    // which WithoutTheFoldersNothingIsWritten checks by passing false.
    if (withFolders) {
      fs::create_directories(data / "Halvex/OrviSDK/Developer");
      fs::create_directories(data / "Halvex/OrviSDK/TroubleShoot");
    }
    return data.string();
  }
  static std::string RecordPath(const std::string& data) {
    return data + "/Halvex/OrviSDK/TroubleShoot/data.json";
  }
  // Loads a library that does not exist `times` times, with `env` added to the environment; the
  // developer log's file name.
  std::string LoadMissing(const std::string& program, const std::string& data, int times,
                          std::map<std::string, std::string> env = {}) {
    // Set after the caller's variables, so that a test cannot redirect the data folder by
    // accident. HOME points nowhere, which keeps a wrong fallback from writing into a real home
    // folder.
    env["XDG_DATA_HOME"] = data;
    env["HOME"] = "/nonexistent";
    const ClientProbeRun run = RunClientProbe(
        program, {"load", (dir_.path() / "empty").string(), "libMissing.so", std::to_string(times)},
        env);
    EXPECT_EQ(run.status, 0);
    // The probe prints one line per attempt and a last one with the log's name, so two attempts
    // give three lines.
    EXPECT_EQ(run.lines.size(), static_cast<size_t>(times) + 1);
    // Bounded by the lines actually received as well, because the expectation above does not stop
    // the function when there are too few.
    for (int i = 0; i < times && i < static_cast<int>(run.lines.size()); ++i) {
      EXPECT_EQ(run.lines[i], "failed");
    }
    if (run.lines.empty() || run.lines.back().rfind("log=", 0) != 0) return "";
    // Cuts off the four characters of "log=", leaving the path alone.
    return run.lines.back().substr(4);
  }
  // Reads the record with jsoncpp instead of the client's own parser, so a mistake shared by the
  // client's reader and writer cannot go unnoticed.
  static Json::Value ParseRecord(const std::string& path) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(orvi_test::ReadText(path));
    EXPECT_TRUE(Json::parseFromStream(builder, text, &root, &errors)) << errors;
    return root;
  }

  face_test::TempDir dir_;
};

TEST_F(OrviSdkClientLoadTest, MissingLibraryTwiceLogsTwoLinesAndTwoValuesUnderTheProgram) {
  const std::string data = MakeDataFolder("data");
  const std::string log = LoadMissing(ClientProbePath(), data, 2);
  EXPECT_TRUE(std::regex_match(
      log,
      std::regex(data + R"(/Halvex/OrviSDK/Developer/OrviSDK_\d{4}-\d\d-\d\d_\d\d-\d\d\.log)")))
      << log;

  // Both failures must be in the same file, since the probe is one process and has one developer
  // log.
  std::istringstream lines(orvi_test::ReadText(log));
  std::vector<std::string> logged;
  for (std::string line; std::getline(lines, line);) logged.push_back(line);
  ASSERT_EQ(logged.size(), 2u);
  // The part of a log line after its eight-digit counter. Times and ids are matched by their form
  // alone, while the level, the source and the message are fixed. Code 2 is ENOENT on Linux, no
  // such file.
  const std::string tail =
      R"(\t *\d+\.\d{9}\t\[-?\d+\] \[\d\d:\d\d:\d\d\.\d{3}\] \[OrviSDKLib\])"
      R"(\[ERROR\]\[Load\]\[163\] Failed to load Orvi SDK with error code 2\.)";
  // The counter starts at 0 and goes up by one with each line of the process.
  EXPECT_TRUE(std::regex_match(logged[0], std::regex("00000000" + tail))) << logged[0];
  EXPECT_TRUE(std::regex_match(logged[1], std::regex("00000001" + tail))) << logged[1];

  const std::string text = orvi_test::ReadText(RecordPath(data));
  // The record is keyed by the resolved path of the program, so links in the path of the build
  // folder must be resolved here too.
  const std::string program = fs::canonical(ClientProbePath()).string();
  // The same log name appears twice: a value is added for each failure, with no removal of
  // duplicates.
  EXPECT_EQ(text, "{\n\t\"" + program + "\" : \n\t[\n\t\t\"" + log + "\",\n\t\t\"" + log +
                      "\"\n\t]\n}\n");
  const Json::Value root = ParseRecord(RecordPath(data));
  ASSERT_TRUE(root.isMember(program));
  EXPECT_EQ(root[program].size(), 2u);
}

TEST_F(OrviSdkClientLoadTest, BackslashesAndQuotesReadBackTheSameAndEarlierEntriesStay) {
  // A program and a data folder whose names carry a backslash and a double quote.
  const fs::path programFolder = dir_.path() / "pro\\gr\"am";
  fs::create_directories(programFolder);
  const std::string program = (programFolder / "probe").string();
  // The record is filed under the path of the running program, so running a copy from this folder
  // is what brings the special characters into the key.
  fs::copy_file(ClientProbePath(), program);
  const std::string data = MakeDataFolder("da\\ta\"q");

  // Fills the record before the probe runs. The bracket, the tab and the quotes are characters
  // that a careless line reader could take for structure.
  JsonParser earlier(RecordPath(data));
  earlier.AddLog("/opt/app \"one\"", "C:\\logs\\first.log");
  earlier.AddLog("/opt/app \"one\"", "tab\there");
  earlier.AddLog("/opt/two", "a ] bracket");
  ASSERT_TRUE(earlier.SaveJson());

  const std::string log = LoadMissing(program, data, 1);
  // The probe prints the plain path, without escapes; the log name is compared with the decoded
  // JSON value below.
  ASSERT_NE(log.find("da\\ta\"q"), std::string::npos);
  const Json::Value root = ParseRecord(RecordPath(data));
  // The two earlier programs and the probe itself; losing or splitting one key would change the
  // number.
  ASSERT_EQ(root.size(), 3u);
  ASSERT_TRUE(root.isMember(program)) << orvi_test::ReadText(RecordPath(data));
  ASSERT_EQ(root[program].size(), 1u);
  EXPECT_EQ(root[program][0].asString(), log);
  EXPECT_EQ(root["/opt/app \"one\""][0].asString(), "C:\\logs\\first.log");
  EXPECT_EQ(root["/opt/app \"one\""][1].asString(), "tab\there");
  EXPECT_EQ(root["/opt/two"][0].asString(), "a ] bracket");

  // A second failure reads the file back: every entry stays as it was.
  const std::string before = orvi_test::ReadText(RecordPath(data));
  LoadMissing(program, data, 1);
  JsonParser reread(RecordPath(data));
  reread.ReadJson();
  // This parser is filled from the text saved before the second failure. Its path is not used for
  // reading, because Parse takes the stream it is given.
  JsonParser first(RecordPath(data));
  std::istringstream beforeText(before);
  first.Parse(beforeText);
  for (const auto& [key, values] : first.entries()) {
    ASSERT_EQ(reread.entries().count(key), 1u);
    const auto& now = reread.entries().at(key);
    // Compares just the values that were there before, since the list of the probe has grown by
    // one in the meantime.
    EXPECT_TRUE(std::equal(values.begin(), values.end(), now.begin())) << key;
  }
  // Entries are held in escaped form, so the plain path, with its backslash and quote, has to be
  // escaped before the lookup. Two failures have been recorded by now.
  EXPECT_EQ(reread.entries().at(JsonParser::Escape(program)).size(), 2u);
}

TEST_F(OrviSdkClientLoadTest, AFileThatIsNoLibraryIsReportedAsNotExecutable) {
  const std::string data = MakeDataFolder("data");
  const fs::path bundle = dir_.path() / "bundle";
  fs::create_directories(bundle);
  // The file exists and can be read but has no library format, so the loader fails later than it
  // does for a missing file.
  orvi_test::WriteText((bundle / "libOrviSDK.so").string(), "not a library\n");
  const ClientProbeRun run =
      RunClientProbe(ClientProbePath(), {"load", bundle.string(), "./libOrviSDK.so", "1"},
                     {{"XDG_DATA_HOME", data}});
  ASSERT_EQ(run.status, 0);
  ASSERT_EQ(run.lines.size(), 2u);
  const std::string text = orvi_test::ReadText(run.lines[1].substr(4));
  // Code 8 is ENOEXEC on Linux, in contrast to the 2 reported when the file is missing.
  EXPECT_NE(text.find("] Failed to load Orvi SDK with error code 8.\n"), std::string::npos) << text;
}

TEST_F(OrviSdkClientLoadTest, WithoutTheFoldersNothingIsWritten) {
  const std::string data = MakeDataFolder("bare", false);
  const std::string log = LoadMissing(ClientProbePath(), data, 1);
  // The name of the log is settled even though the file cannot be created, so a name alone does
  // not prove that a log exists.
  EXPECT_FALSE(log.empty());
  EXPECT_FALSE(fs::exists(log));
  EXPECT_FALSE(fs::exists(RecordPath(data)));
  // Not even the first folder, Halvex, may be created below the data folder.
  EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(OrviSdkClientLoadTest, ALoadedLibraryIsNotReported) {
  const std::string data = MakeDataFolder("data");
  const std::string bundle = (face_test::BuildDir() / "tests/fake_plugins/fake_sdk").string();
  const ClientProbeRun run = RunClientProbe(
      ClientProbePath(), {"load", bundle, "./libOrviSDK.so", "2"}, {{"XDG_DATA_HOME", data}});
  ASSERT_EQ(run.status, 0);
  // No name follows "log=", because nothing was logged in this process.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"loaded", "loaded", "log="}));
  EXPECT_FALSE(fs::exists(RecordPath(data)));
  // The folders are present here, so an empty one shows that a successful load writes nothing, not
  // that writing was impossible.
  EXPECT_TRUE(fs::is_empty(data + "/Halvex/OrviSDK/Developer"));
}

// A FIFO, a symbolic link or a hard link in place of the trouble-shooting record or the developer
// log: the load is reported all the same, the file is refused with one line on standard error,
// nothing is written through the link and the linked record's entries are not merged.
TEST_F(OrviSdkClientLoadTest, FilesThatAreNoRegularFilesAreRefused) {
  int index = 0;
  for (const std::string file : {"record", "developer log"}) {
    for (const orvi_test::Planted planted :
         {orvi_test::Planted::kFifo, orvi_test::Planted::kSymbolicLink,
          orvi_test::Planted::kHardLink}) {
      SCOPED_TRACE(file + orvi_test::PlantedName(planted));
      const std::string data = MakeDataFolder("data" + std::to_string(index));
      // The counter goes up here, after the data folder has used it, so the two paths of a round
      // carry the same number and no round meets the files of another.
      const std::string target = (dir_.path() / ("target" + std::to_string(index++))).string();
      // The target is itself a valid record. A loader that followed the link would merge its entry
      // or write over it, and the comparison with the text from before would show either.
      orvi_test::WriteText(target, "{\n\t\"/kept\" : \n\t[\n\t\t\"kept\"\n\t]\n}\n");
      const std::string before = orvi_test::ReadText(target);
      std::vector<std::string> paths;
      if (file == "record") {
        paths.push_back(RecordPath(data));
      } else {
        // The log's name contains the minute of the start, which is not known in advance, so every
        // name a start at this moment could get is occupied.
        for (const std::string& name : orvi_test::DeveloperLogNamesOfAStartNow()) {
          paths.push_back(data + "/Halvex/OrviSDK/Developer/" + name);
        }
      }
      for (const std::string& path : paths) ASSERT_EQ(orvi_test::Plant(planted, target, path), 0);
      const ClientProbeRun run = RunClientProbe(
          ClientProbePath(), {"load", (dir_.path() / "empty").string(), "libMissing.so", "1"},
          {{"XDG_DATA_HOME", data}});
      EXPECT_EQ(run.status, 0) << run.err;
      // Being unable to write its files does not disturb the loader: the attempt and the log's
      // name are still printed.
      EXPECT_EQ(run.lines.size(), 2u);
      EXPECT_NE(run.err.find(" is not a regular file: "), std::string::npos) << run.err;
      EXPECT_EQ(orvi_test::ReadText(target), before);
      for (const std::string& path : paths) {
        // lstat looks at the link itself; stat would follow it and report the target's type.
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        if (planted == orvi_test::Planted::kHardLink) {
          // The target has its own name plus one hard link per planted path, so two planted names
          // make a count of 3. Removing or replacing a planted file would lower it.
          EXPECT_EQ(status.st_nlink, 1u + paths.size()) << path;
        } else {
          EXPECT_EQ(status.st_mode & S_IFMT,
                    planted == orvi_test::Planted::kFifo ? S_IFIFO : S_IFLNK)
              << path;
        }
      }
    }
  }
}

// The SDK's folders are reached one at a time from the data folder: with a link in place of any of
// them, even one to a folder just like it, neither the developer log nor the record is written
// through it; what lies on a way without links is written as usual.
TEST_F(OrviSdkClientLoadTest, LinksOnTheWayAreNotFollowed) {
  const std::string kept = "{\n\t\"/kept\" : \n\t[\n\t\t\"kept\"\n\t]\n}\n";
  int index = 0;
  for (const std::string linked :
       {"Halvex", "Halvex/OrviSDK", "Halvex/OrviSDK/Developer", "Halvex/OrviSDK/TroubleShoot"}) {
    SCOPED_TRACE(linked);
    const std::string data = MakeDataFolder("data" + std::to_string(index));
    const std::string elsewhere = MakeDataFolder("elsewhere" + std::to_string(index++));
    // The record behind the link is a readable one, so leaving it alone must come from the refusal
    // and not from a missing file.
    orvi_test::WriteText(RecordPath(elsewhere), kept);
    ::chmod(RecordPath(elsewhere).c_str(), 0600);
    // Takes the real folder away to make room for the link. For "Halvex" this removes everything
    // below it, and the link then leads to a complete copy of the same layout.
    fs::remove_all(data + "/" + linked);
    fs::create_directory_symlink(elsewhere + "/" + linked, data + "/" + linked);

    const ClientProbeRun run = RunClientProbe(
        ClientProbePath(), {"load", (dir_.path() / "empty").string(), "libMissing.so", "1"},
        {{"XDG_DATA_HOME", data}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(" is not a folder: "), std::string::npos) << run.err;
    ASSERT_EQ(run.lines.size(), 2u);
    const std::string log = run.lines[1].substr(4);
    EXPECT_EQ(orvi_test::ReadText(RecordPath(elsewhere)), kept);
    struct stat status {};
    ASSERT_EQ(::stat(RecordPath(elsewhere).c_str(), &status), 0);
    // The mode is checked along with the text: a loader that opened the file and set its shared
    // mode would leave the content alone but not the 0600.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_TRUE(fs::is_empty(elsewhere + "/Halvex/OrviSDK/Developer"));
    // Just the way to the log is blocked here, so the record must still be written with the one
    // failed program. With a link higher up, both files lie behind it and neither is checked for.
    if (linked == "Halvex/OrviSDK/Developer") {
      EXPECT_EQ(ParseRecord(RecordPath(data)).size(), 1u);
    }
    // The opposite case: the record is blocked, and the log is still written.
    if (linked == "Halvex/OrviSDK/TroubleShoot") {
      EXPECT_NE(orvi_test::ReadText(log).find("Failed to load Orvi SDK"), std::string::npos);
    }
  }
}

// Under the file-creation mask 0 the developer log and the record get the SDK's shared file mode.
TEST_F(OrviSdkClientLoadTest, FilesGetTheSharedModeUnderUmaskZero) {
  const std::string data = MakeDataFolder("data");
  // The probe takes its creation mask from this variable. With a mask of 0 no bits are removed, so
  // the modes seen below are those the loader asked for.
  const std::string log = LoadMissing(ClientProbePath(), data, 1, {{"PROBE_UMASK", "0"}});
  for (const std::string& path : {log, RecordPath(data)}) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
    const mode_t mode = status.st_mode & 07777;
    // Either mode is accepted, but write access for others is not: a file created with a plain
    // 0666 under this mask would fail here. The mask 07777 includes the set-id and sticky bits,
    // which must be clear too.
    EXPECT_TRUE(mode == 0664 || mode == 0644) << path << " " << std::oct << mode;
  }
}

// ---- the record's reader and writer ----

JsonParser::Entries ClientParse(const std::string& text) {
  // The path is left empty because the text comes from a stream and nothing is loaded or saved.
  // The entries are returned by value, so they outlive the local parser.
  JsonParser parser("");
  std::istringstream stream(text);
  parser.Parse(stream);
  return parser.entries();
}

TEST(OrviSdkClientRecordTest, ReadsItsOwnLayoutAndSkipsWhatIsNotInIt) {
  struct Case {
    const char* name;
    std::string text;
    JsonParser::Entries expected;
  };
  const std::vector<Case> cases = {
      {"empty object", "{\n}\n", {}},
      {"empty file", "", {}},
      {"two keys",
       "{\n\t\"/bin/a\" : \n\t[\n\t\t\"x.log\",\n\t\t\"y.log\"\n\t],\n\t\"/bin/b\" : "
       "\n\t[\n\t\t\"z\"\n\t]\n}\n",
       {{"/bin/a", {"x.log", "y.log"}}, {"/bin/b", {"z"}}}},
      {"escapes read as JSON and kept escaped",
       "{\n\t\"/a\\\\b\\\"c\" : \n\t[\n\t\t\"v\\\\w\\\"\",\n\t\t\"\\u00e9\\n\\/\"\n\t]\n}\n",
       {{"/a\\\\b\\\"c", {"v\\\\w\\\"", "\xc3\xa9\\n/"}}}},
      {"lines that are no JSON keep their escapes as written",
       "\"/k\"\n[\n\"\\u00e9\\/\"\n]\n",
       {{"/k", {"\\u00e9\\/"}}}},
      {"the SDK log writer's one-line lists",
       "{\n\t\"/bin/a\" : [ \"x.log\", \"y.log\" ],\n\t\"/bin/b\" : 3\n}",
       {{"/bin/a", {"x.log", "y.log"}}}},
      {"a value with a bracket stays a value",
       "{\n\t\"/k\" : \n\t[\n\t\t\"a]b\",\n\t\t\"[c\"\n\t]\n}\n",
       {{"/k", {"a]b", "[c"}}}},
      {"a key without values", "{\n\t\"/k\" : \n\t[\n\t]\n}\n", {{"/k", {}}}},
      {"the same key twice merges",
       "\"/k\"\n[\n\"1\"\n]\n\"/k\"\n[\n\"2\"\n]\n",
       {{"/k", {"1", "2"}}}},
      {"values before any key are dropped", "[\n\"lost\"\n]\n", {}},
      {"lines without two quotes are skipped",
       "garbage\n\"half\n\"/k\"\n[\n\"\n\"v\"\n]\n",
       {{"/k", {"v"}}}},
      {"carriage returns", "{\r\n\t\"/k\" : \r\n\t[\r\n\t\t\"v\"\r\n\t]\r\n}\r\n", {{"/k", {"v"}}}},
      {"invalid bodies are taken as plain text",
       "\"/k\\q\"\n[\n\"a\"b\"\n\"tail\\\"\n\"\\ud800\"\n]\n",
       {{"/k\\\\q", {"a\\\"b", "tail\\\\", "\\\\ud800"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ClientParse(c.text), c.expected) << c.name;
}

TEST(OrviSdkClientRecordTest, WritesTheLayoutAndReadsItBack) {
  JsonParser parser("");
  parser.AddLog("/usr/bin/app", "/home/u/log \"1\".log");
  parser.AddLog("/usr/bin/app", "C:\\x");
  // Covers the control characters with a short escape and two without one, together with a UTF-8
  // character that needs none.
  parser.AddLog("/b\x01", "line\nbreak\ttab\r\b\f\x1f\xc3\xa9");
  const std::string text = parser.ToText();
  EXPECT_EQ(text,
            "{\n"
            "\t\"/b\\u0001\" : \n\t[\n\t\t\"line\\nbreak\\ttab\\r\\b\\f\\u001f\xc3\xa9\"\n\t],\n"
            "\t\"/usr/bin/app\" : \n\t[\n\t\t\"/home/u/log \\\"1\\\".log\",\n\t\t\"C:\\\\x\"\n\t]\n"
            "}\n");
  // Both sides are in escaped form, so this shows that writing and reading neither lose an escape
  // nor add a second one.
  EXPECT_EQ(ClientParse(text), parser.entries());

  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  ASSERT_TRUE(Json::parseFromStream(builder, stream, &root, &errors)) << errors;
  // The other JSON reader must return the strings exactly as they were passed to AddLog, which
  // proves the escapes right and not merely consistent.
  EXPECT_EQ(root["/usr/bin/app"][0].asString(), "/home/u/log \"1\".log");
  EXPECT_EQ(root["/usr/bin/app"][1].asString(), "C:\\x");
  EXPECT_EQ(root["/b\x01"][0].asString(), "line\nbreak\ttab\r\b\f\x1f\xc3\xa9");
}

TEST(OrviSdkClientRecordTest, StringBodies) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"plain \xc3\xa9", true},
      {"a\\\"b", true},
      {"\\\\\\/\\b\\f\\n\\r\\t", true},
      {"\\u00E9", true},
      {"\\ud83d\\ude00", true},
      {"a\"b", false},
      {"tail\\", false},
      {"\\x", false},
      {"\\u12g4", false},
      {"\\u123", false},
      {"\\ud800", false},
      {"\\ud800\\u0041", false},
      {"\\udc00", false},
      {"tab\t", false},
      {std::string(1, '\0'), false},
  };
  // The bodies refused here include a"b, the trailing backslash and the lone surrogate, the same
  // ones the parser takes as plain text in the last case of
  // ReadsItsOwnLayoutAndSkipsWhatIsNotInIt.
  for (const auto& [body, valid] : cases) EXPECT_EQ(JsonParser::IsStringBody(body), valid) << body;
}

TEST(OrviSdkClientRecordTest, SaveReplacesTheFileOrWritesNothing) {
  face_test::TempDir dir;
  const std::string path = dir / "data.json";
  // The old text is longer than the new one, so a save that wrote over it without cutting the file
  // would leave a tail behind.
  orvi_test::WriteText(path, "old text that is much longer than the new one\n");
  JsonParser parser(path);
  parser.AddLog("k", "v");
  ASSERT_TRUE(parser.SaveJson());
  EXPECT_EQ(orvi_test::ReadText(path), "{\n\t\"k\" : \n\t[\n\t\t\"v\"\n\t]\n}\n");
  // The parent folder does not exist, and saving must fail without creating it, in keeping with
  // the loader, which writes nothing where its folders are missing.
  JsonParser nowhere(dir / "missing/data.json");
  nowhere.AddLog("k", "v");
  EXPECT_FALSE(nowhere.SaveJson());
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
