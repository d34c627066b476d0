// The real service program in a temporary working directory: start-up,
// single-instance lock, signals, option errors, and calls from an
// independent Go client built only on Go's standard net/rpc.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "api/face/records.h"
#include "child_process.h"
#include "face_test/build_dir.h"
#include "face_test/process_figures.h"
#include "face_test/temp_dir.h"
#include "process_status.h"
#include "rpc/client.h"

namespace {

namespace fs = std::filesystem;
using marlo_test::BuiltProgram;
using marlo_test::ChildProcess;
using face_test::StatusFigure;
using nlohmann::json;

// Start() waits for this prefix, so a test that began with it connects only after the service has
// logged its socket.
const char kListening[] = "Listening on socket: ";
// Compared as a whole string, so the order of the keys and the lack of spaces count as well as the
// code and the text.
const std::string kMemoryShort = R"({"Code":19,"Message":"memory insufficient"})";

// Nothing is trimmed, so a newline after the process id would fail the comparisons below. A file
// that cannot be opened reads as an empty string, which fails them too instead of throwing.
std::string ReadLockFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// "YYYY/MM/DD HH:MM:SS text"
bool IsLogLine(const std::string& line, const std::string& text) {
  // A 'd' stands for one digit, any other character for itself. The shape is 20 characters long
  // with its closing space.
  static const std::string kShape = "dddd/dd/dd dd:dd:dd ";
  // The exact length keeps line[i] within the line in the loop, and it rules out extra characters
  // after the text.
  if (line.size() != kShape.size() + text.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
    // At a 'd' the line fails on a non-digit, elsewhere on a different character: "2024-01-02 ..."
    // fails at index 4, where the shape has '/'.
    if (kShape[i] == 'd' ? !digit : line[i] != kShape[i]) return false;
  }
  return line.compare(kShape.size(), std::string::npos, text) == 0;
}

// The text must be the whole message after the time stamp, not a part of it. Most callers wait for
// the process to end first, so that its error output is complete.
bool HasLogLine(const ChildProcess& child, const std::string& text) {
  for (const std::string& line : child.ErrorLines()) {
    if (IsLogLine(line, text)) return true;
  }
  return false;
}

// Makes one call through a client of its own and returns the error of the reply header, empty on
// success. With an empty engine list no engine is asked, which makes it a plain check that the
// service answers. The photo path matters only once an engine gets as far as reading it.
std::string FetchError(const std::string& socket, std::vector<int64_t> engines) {
  rpc::Client client(socket);
  marlo::FetchFaceFeatureRequest request{"/nonexistent.jpg", std::move(engines), ""};
  return client
      .Call("FaceAPI.FetchFaceFeature", marlo::FetchFaceFeatureRequest::GobType(), request.ToGob())
      .header.error;
}

// Every test has its own directory, which is also the working directory of the service, so the
// lock and the socket of one test never meet those of another. The processes are locals of the
// test body and so are gone before dir_ is destroyed.
class MarloProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { FACE_SKIP_WITHOUT_BUILD_DIR(); }

  // Returns the child even if the listening line did not come: the ASSERT macros need a void
  // function, so the failure is recorded and the test runs on.
  std::unique_ptr<ChildProcess> Start(std::vector<std::string> args = {},
                                      const std::string& program = "marlo") {
    auto child = std::make_unique<ChildProcess>(BuiltProgram(program), args, dir_.path().string());
    EXPECT_TRUE(child->WaitForErrorLine(kListening)) << child->err();
    return child;
  }
  std::string socket() const { return dir_ / "face_sdk.sock"; }

  face_test::TempDir dir_;
};

TEST_F(MarloProcessTest, StartsLocksServesAndStopsOnSignals) {
  struct Case {
    int signal_number;
    const char* description;
  };
  // Both rounds use the same directory. The second one therefore starts over the lock and socket
  // files that the first left behind.
  for (const Case& c : {Case{SIGTERM, "terminated"}, Case{SIGINT, "interrupt"}}) {
    SCOPED_TRACE(c.description);
    auto marlo = Start();
    EXPECT_EQ(ReadLockFile(dir_ / "face.lock"), std::to_string(marlo->pid()));
    struct stat info {};
    ASSERT_EQ(::stat(socket().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // bind applies the umask, so under 022 the socket would come out as 0755. On Linux a client
    // needs write permission on the socket to connect, so a narrower mode would shut out other
    // users.
    EXPECT_EQ(info.st_mode & 0777, 0777u);
    EXPECT_EQ(FetchError(socket(), {}), "");

    marlo->Signal(c.signal_number);
    // The output is looked at only after the process has ended, so the shutdown line is in it.
    EXPECT_EQ(marlo->Wait(), 0);
    EXPECT_EQ(marlo->out(), "init face sdk repo\n");
    EXPECT_TRUE(HasLogLine(*marlo, "Listening on socket: " + socket())) << marlo->err();
    EXPECT_TRUE(HasLogLine(
        *marlo, std::string("Received signal: ") + c.description + ", shutting down gracefully..."))
        << marlo->err();
    EXPECT_TRUE(fs::exists(dir_ / "face.lock")) << "nothing is cleaned up";
    EXPECT_TRUE(fs::exists(socket()));
  }
}

TEST_F(MarloProcessTest, ASecondInstanceFailsAndLeavesTheFirstAlone) {
  auto first = Start();
  // Built directly and not with Start(), which would wait for a listening line that this process
  // does not print.
  ChildProcess second(BuiltProgram("marlo"), {}, dir_.path().string());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(HasLogLine(second, "Failed to run app: face process already running"))
      << second.err();
  // The losing process must not truncate or rewrite the lock file before it holds the lock;
  // otherwise the id of the first would be lost here.
  EXPECT_EQ(ReadLockFile(dir_ / "face.lock"), std::to_string(first->pid()));
  EXPECT_EQ(FetchError(socket(), {}), "") << "the first instance still serves";
}

TEST_F(MarloProcessTest, StaleLockAndSocketFilesAreTakenOver) {
  // The old content is longer than any process id, so the file has to be truncated and not just
  // written over. The number lies above 4194304, the highest limit Linux allows for process ids,
  // so it cannot belong to a running process.
  std::ofstream(dir_ / "face.lock") << "4194999 left by a process long gone";
  // bind fails on a path that already exists, whatever kind of file it is, so the service has to
  // remove this one first.
  std::ofstream(socket()) << "not a socket";
  auto marlo = Start();
  EXPECT_EQ(ReadLockFile(dir_ / "face.lock"), std::to_string(marlo->pid()));
  EXPECT_EQ(FetchError(socket(), {}), "");
}

TEST_F(MarloProcessTest, TemplateFilesLeftBehindAreRemovedAtStartUp) {
  const std::string kTemplate = "0f8e4c1a-8a3b-4c2d-9e7f-1234567890ab";
  std::ofstream(dir_ / kTemplate) << "biometric";
  // Each name misses the template shape in one way: no such shape at all, upper-case digits, an
  // extension, and a last group of 11 digits instead of 12.
  const std::vector<std::string> kKept = {"photo.jpg", "0F8E4C1A-8A3B-4C2D-9E7F-1234567890AB",
                                          kTemplate + ".jpg",
                                          "0f8e4c1a-8a3b-4c2d-9e7f-1234567890a"};
  for (const std::string& name : kKept) std::ofstream(dir_ / name) << "kept";
  // The directory and the symbolic link do have names of the template shape, so they are kept for
  // what they are and not for how they are called.
  const std::string kDirectory = "11111111-2222-4333-8444-555555555555";
  fs::create_directory(dir_ / kDirectory);
  fs::create_symlink(dir_ / "photo.jpg", dir_ / "22222222-2222-4333-8444-555555555555");

  auto marlo = Start();
  // Start() returns at the listening line, so the removal has to be finished before the service
  // announces its socket.
  EXPECT_FALSE(fs::exists(dir_ / kTemplate));
  for (const std::string& name : kKept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir_ / kDirectory));
  EXPECT_TRUE(fs::is_symlink(dir_ / "22222222-2222-4333-8444-555555555555"));
  marlo->Signal(SIGTERM);
  EXPECT_EQ(marlo->Wait(), 0);
  EXPECT_TRUE(HasLogLine(*marlo, "Removed template file left by an earlier run: " + kTemplate))
      << marlo->err();
}

TEST_F(MarloProcessTest, ASecondInstanceRemovesNoTemplateOfTheFirst) {
  auto first = Start();
  const std::string kTemplate = "0f8e4c1a-8a3b-4c2d-9e7f-1234567890ab";
  std::ofstream(dir_ / kTemplate) << "being written by a call";
  // The second process must fail on the lock before it clears old templates. In the other order it
  // would delete a file that a call of the first is still using.
  ChildProcess second(BuiltProgram("marlo"), {}, dir_.path().string());
  EXPECT_EQ(second.Wait(), 1);
  EXPECT_TRUE(fs::exists(dir_ / kTemplate));
}

TEST_F(MarloProcessTest, EveryOptionFormSetsTheMemoryLimit) {
  // The largest signed 64-bit number, more memory than any machine has, so the check fails
  // wherever the test runs.
  const std::string kHuge = "9223372036854775807";
  // The first element spells out its type because the element type of the braced list is deduced
  // from it; the others are converted to that type.
  for (std::vector<std::string> args : {std::vector<std::string>{"--memory_limit=" + kHuge},
                                        {"--memory_limit", kHuge},
                                        {"-memory_limit=" + kHuge},
                                        {"-memory_limit", kHuge}}) {
    SCOPED_TRACE(args[0]);
    auto marlo = Start(args);
    EXPECT_EQ(FetchError(socket(), {1}), kMemoryShort);
    // Engine 3 does not exist, yet the answer is the memory error: the memory check comes before
    // the engine is looked up.
    EXPECT_EQ(FetchError(socket(), {3}), kMemoryShort);
    marlo.reset();
  }
  auto marlo = Start({"-memory_limit", "0"});
  // Past the memory check the engine is looked for; whether its library is
  // installed on this machine does not matter here.
  std::string error = FetchError(socket(), {1});
  EXPECT_NE(error, kMemoryShort);
  // rfind with position 0 tests for a prefix. Only the engine's tag is fixed, since the rest
  // depends on the machine.
  EXPECT_EQ(error.rfind("[inhouse] ", 0), 0u) << error;
}

TEST_F(MarloProcessTest, StartUpFailuresExitWithStatusOne) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string line_start;
  };
  for (const Case& c : {Case{"non-integer limit", {"--memory_limit=lots"}, "Failed to run app: "},
                        Case{"limit without value", {"-memory_limit"}, "Failed to run app: "}}) {
    SCOPED_TRACE(c.what);
    ChildProcess marlo(BuiltProgram("marlo"), c.args, dir_.path().string());
    EXPECT_EQ(marlo.Wait(), 1);
    EXPECT_EQ(marlo.out(), "init face sdk repo\n")
        << "the registry is set up before options are read";
    ASSERT_EQ(marlo.ErrorLines().size(), 1u) << marlo.err();
    // Skips the 20 characters of the time stamp. The rest of the message is left open, so
    // HasLogLine, which needs the full text, does not fit here.
    EXPECT_EQ(marlo.ErrorLines()[0].compare(20, c.line_start.size(), c.line_start), 0)
        << marlo.err();
    // Options are read before the lock is taken, so a bad option leaves no file behind.
    EXPECT_FALSE(fs::exists(dir_ / "face.lock"));
  }
}

TEST_F(MarloProcessTest, ASocketThatCannotBeCreatedEndsTheProcess) {
  // A Unix socket path is limited to 107 bytes.
  fs::path deep = dir_.path() / std::string(120, 'd');
  // The folder name alone is longer than a socket path may be, but as a file name its 120
  // characters are within the usual limit of 255.
  fs::create_directory(deep);
  ChildProcess marlo(BuiltProgram("marlo"), {}, deep.string());
  EXPECT_EQ(marlo.Wait(), 1);
  // The service binds the absolute path. The bare name has 13 characters and would fit, so the
  // failure depends on the working directory being part of the path.
  std::string path = (deep / "face_sdk.sock").string();
  EXPECT_TRUE(HasLogLine(
      marlo, "Failed to listen on socket: listen unix " + path + ": bind: Invalid argument"))
      << marlo.err();
}

TEST_F(MarloProcessTest, HelpPrintsTheUsage) {
  ChildProcess marlo(BuiltProgram("marlo"), {"--help"}, dir_.path().string());
  EXPECT_EQ(marlo.Wait(), 0);
  EXPECT_NE(marlo.out().find("memory_limit"), std::string::npos);
  EXPECT_NE(marlo.out().find("memory limit in bytes"), std::string::npos);
  // 52428800 is 50 * 1024 * 1024, that is 50 MiB in bytes.
  EXPECT_NE(marlo.out().find("52428800"), std::string::npos);
}

// The Go client: one scenario per run, its outcome as JSON on standard output.
class GoPeerTest : public MarloProcessTest {
 protected:
  void SetUp() override {
    MarloProcessTest::SetUp();
    // A skip in the base SetUp returns from that function only, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    if (!fs::exists(BuiltProgram("marlo_go_peer")))
      GTEST_SKIP() << "no Go toolchain: peer not built";
  }

  // Puts the socket option in front of the arguments and runs the client to its end. If the client
  // fails, the result is an empty object: its "error" then reads as null, which equals no expected
  // string, so the check fails without a parse exception.
  json Peer(std::vector<std::string> args) {
    args.insert(args.begin(), {"-socket", socket()});
    std::string out, err;
    int status = marlo_test::RunToEnd(BuiltProgram("marlo_go_peer"), args, &out, &err);
    EXPECT_EQ(status, 0) << err;
    return status == 0 ? json::parse(out) : json::object();
  }

  std::string Photo(const std::string& name, const std::string& content) {
    // The stream is a temporary and closes at the end of the statement, so the content is on disk
    // before the path is handed out.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
};

TEST_F(GoPeerTest, RealServiceAnswersAsTheFailureTableSays) {
  auto marlo = Start();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Without -sdk no engine is asked and the call succeeds. An unknown number, negative ones
  // included, is named in the tag of the error.
  for (const Case& c : {
           Case{{"-op", "fetch"}, ""},
           Case{{"-op", "quality"}, ""},
           Case{{"-op", "fetch", "-sdk", "3"},
                "[unknown(3)] load sdk failed: factory not found for sdk 3"},
           Case{{"-op", "quality", "-sdk", "-1"},
                "[unknown(-1)] load sdk failed: factory not found for sdk -1"},
           Case{{"-op", "fetch", "-sdk", "2"},
                "[orvi] load sdk failed: load library failed: failed to find Orvi library in any "
                "of the expected "
                "paths"},
       }) {
    json outcome = Peer(c.args);
    EXPECT_EQ(outcome["error"], c.error) << c.args[1];
    // The list must be an empty array and not null, on failure and for the quality calls too.
    EXPECT_EQ(outcome["features"], json::array());
  }
}

TEST_F(GoPeerTest, MemoryLimitAboveTheMachineGivesCode19) {
  auto marlo = Start({"--memory_limit=9223372036854775807"});
  for (const char* op : {"fetch", "quality"}) {
    EXPECT_EQ(Peer({"-op", op, "-sdk", "1"})["error"], kMemoryShort) << op;
    EXPECT_EQ(Peer({"-op", op, "-sdk", "3"})["error"], kMemoryShort) << op;
    // Without an engine even this limit does not stop the call, so memory is checked only when
    // there is an engine to run.
    EXPECT_EQ(Peer({"-op", op})["error"], "") << op;
  }
}

TEST_F(GoPeerTest, UnknownProceduresAreAnsweredAndTheConnectionStays) {
  auto marlo = Start();
  struct Case {
    const char* method;
    const char* error;
  };
  // The three cases fail at different steps: no dot in the name, a service name that differs only
  // in case, and a known service without that method.
  for (const Case& c :
       {Case{"FaceAPI", "rpc: service/method request ill-formed: FaceAPI"},
        Case{"FaceApi.FetchFaceFeature", "rpc: can't find service FaceApi.FetchFaceFeature"},
        Case{"FaceAPI.Fetch", "rpc: can't find method FaceAPI.Fetch"}}) {
    json outcome = Peer({"-op", "method", "-method", c.method});
    EXPECT_EQ(outcome["error"], c.error);
    EXPECT_EQ(outcome["after"], "ok");
  }
}

TEST_F(GoPeerTest, StandInEnginesAnswerBothProcedures) {
  auto marlo = Start({}, "marlo_with_file_engines");
  std::string template_bytes(2048, '\0');
  // The cast keeps the low byte of i * 7. As 7 is odd, each run of 256 bytes holds every byte
  // value once, zero included, so a template cut at a zero byte would come out too short below.
  for (size_t i = 0; i < template_bytes.size(); ++i) template_bytes[i] = static_cast<char>(i * 7);
  std::string photo = Photo("photo.bin", template_bytes);

  // Engine 1 is asked twice on purpose: the answers come in the order of the request and repeats
  // are not merged.
  json fetched = Peer({"-op", "fetch", "-image", photo, "-sdk", "1,2,1"});
  EXPECT_EQ(fetched["error"], "");
  ASSERT_EQ(fetched["features"].size(), 3u);
  std::vector<int64_t> engines;
  for (const json& feature : fetched["features"]) {
    engines.push_back(feature["SDK"]);
    // Base64 turns each started group of 3 bytes into 4 characters: 2048 bytes make 683 groups,
    // and 683 * 4 is 2732.
    EXPECT_EQ(feature["Feature"].get<std::string>().size(), 2732u) << "2048 bytes in base64";
  }
  EXPECT_EQ(engines, (std::vector<int64_t>{1, 2, 1}));

  struct Case {
    std::string op;
    std::string image;
    std::string sdk;
    std::string error;
  };
  for (
      const Case& c : {
          Case{"quality", photo, "1,2", ""},
          Case{"quality", Photo("masked.txt", "code:7:mask is not passed"), "1,2",
               R"({"Code":7,"Message":"mask is not passed"})"},
          Case{"quality", Photo("odd.txt", "code:4:a<b>&c"), "2",
               R"({"Code":4,"Message":"a\u003cb\u003e\u0026c"})"},
          Case{
              "quality", "/missing.jpg", "1",
              R"({"Code":2,"Message":"image quality detection failed: image quality detection failed"})"},
          Case{"fetch", "/missing.jpg", "2,1",
               "[orvi] fetch face feature failed: fetch face feature failed: failed to extract "
               "face feature"},
      }) {
    EXPECT_EQ(Peer({"-op", c.op, "-image", c.image, "-sdk", c.sdk})["error"], c.error) << c.image;
  }
  marlo->Signal(SIGTERM);
  marlo->Wait();
  // Template names have no dot, while every photo of this test has an extension. A name without a
  // dot is therefore a template that some call, successful or failed, did not remove.
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    std::string name = entry.path().filename();
    EXPECT_TRUE(name == "face.lock" || name == "face_sdk.sock" ||
                name.find('.') != std::string::npos)
        << "left behind: " << name;
  }
}

// Connections opened and left idle, as an unfriendly local program would.
class IdleConnections {
 public:
  explicit IdleConnections(const std::string& socket) : socket_(socket) {}
  ~IdleConnections() { CloseAll(); }

  // A failed ASSERT leaves only this function, so the test goes on with the connections opened so
  // far.
  void Open(int count) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most 107 bytes are copied into a zeroed struct, so the path keeps its closing zero.
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      // connect succeeds as soon as the connection is queued at the listening socket; the service
      // need not have accepted it yet.
      ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
          << std::strerror(errno);
      fds_.push_back(fd);
    }
  }
  void CloseAll() {
    for (int fd : fds_) ::close(fd);
    // Emptying the list keeps the destructor from closing the same numbers again, which by then
    // may belong to other files.
    fds_.clear();
  }

 private:
  std::string socket_;
  std::vector<int> fds_;
};

// Changes the soft limit of a process that is already running. The hard limit is read first and
// written back as it was; the new soft value must not exceed it.
void LowerLimit(pid_t pid, __rlimit_resource resource, rlim_t soft) {
  rlimit limit{};
  ASSERT_EQ(::prlimit(pid, resource, nullptr, &limit), 0);
  limit.rlim_cur = soft;
  ASSERT_EQ(::prlimit(pid, resource, &limit, nullptr), 0) << std::strerror(errno);
}

TEST_F(GoPeerTest, HundredsOfIdleConnectionsUnderAnAddressSpaceLimit) {
  auto marlo = Start();
  // One call goes first, so that threads started for serving are already in the count taken next.
  EXPECT_EQ(Peer({"-op", "fetch"})["error"], "");
  long threads = StatusFigure(marlo->pid(), "Threads");
  // Room for what serving needs, not for a thread stack per connection.
  long address_space_kb = StatusFigure(marlo->pid(), "VmSize");
  ASSERT_GT(address_space_kb, 0);
  // VmSize is in kB and the limit in bytes. 256 << 10 kB adds 256 MiB, while 400 threads with the
  // usual 8 MiB stacks would need 3200 MiB of address space.
  LowerLimit(marlo->pid(), RLIMIT_AS, (address_space_kb + (256 << 10)) * rlim_t{1024});

  IdleConnections idle(socket());
  idle.Open(400);
  EXPECT_EQ(Peer({"-op", "fetch"})["error"], "");
  EXPECT_LE(StatusFigure(marlo->pid(), "Threads"), threads) << "no thread per connection";
  EXPECT_EQ(Peer({"-op", "quality", "-sdk", "3"})["error"],
            "[unknown(3)] load sdk failed: factory not found for sdk 3");
  idle.CloseAll();
  EXPECT_EQ(Peer({"-op", "fetch"})["error"], "");
  marlo->Signal(SIGTERM);
  EXPECT_EQ(marlo->Wait(), 0) << marlo->err();
}

TEST_F(GoPeerTest, MoreConnectionsThanTheOpenFileLimitAreWaitedOut) {
  auto marlo = Start();
  // The service can then hold descriptors 0 to 39 only, so some of the 60 connections stay in the
  // queue and accept fails.
  LowerLimit(marlo->pid(), RLIMIT_NOFILE, 40);
  IdleConnections idle(socket());
  idle.Open(60);
  // Has to come before CloseAll(), as the failure lasts only while the connections are held. The
  // text stops before the delay, so a line with any delay will do.
  EXPECT_TRUE(marlo->WaitForErrorLine("rpc: accept error: Too many open files; retrying in "))
      << marlo->err();
  idle.CloseAll();
  EXPECT_EQ(Peer({"-op", "fetch"})["error"], "") << "served again once descriptors are free";
  EXPECT_EQ(Peer({"-op", "quality"})["error"], "");
  marlo->Signal(SIGTERM);
  EXPECT_EQ(marlo->Wait(), 0) << marlo->err();
  // Here the full line is needed: one of the waits must be 5 ms.
  EXPECT_TRUE(HasLogLine(*marlo, "rpc: accept error: Too many open files; retrying in 5ms"))
      << marlo->err();
}

TEST_F(GoPeerTest, ManyConcurrentCallsOnOneAndOnManyConnections) {
  auto marlo = Start({}, "marlo_with_file_engines");
  std::string photo = Photo("photo.bin", std::string(2048, 'x'));
  struct Case {
    int connections;
    int calls;
  };
  // 200 calls share one connection, then 32 connections make 8 calls each, 256 in all. Every call
  // asks both engines.
  for (const Case& c : {Case{1, 200}, Case{32, 8}}) {
    json outcome = Peer({"-op", "concurrent", "-image", photo, "-sdk", "1,2", "-conns",
                         std::to_string(c.connections), "-calls", std::to_string(c.calls)});
    EXPECT_EQ(outcome["ok"], c.connections * c.calls);
    EXPECT_EQ(outcome["failures"], json::array());
  }
  marlo->Signal(SIGTERM);
  EXPECT_EQ(marlo->Wait(), 0);
  // The overlap would show up in the error output, which is complete only after Wait().
  EXPECT_EQ(marlo->err().find("overlapping calls"), std::string::npos)
      << "engine entered by two calls at once";
  size_t files = std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator());
  EXPECT_EQ(files, 3u) << "lock, socket and photo only: no template left behind";
}

}  // namespace
