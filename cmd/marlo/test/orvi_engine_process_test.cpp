// Engine 2 end to end: the real service, with the scripted stand-in adapter
// shown at the adapter's fixed system path inside a private mount namespace
// (see run_with_orvi_adapter.cpp), called over its socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "api/face/records.h"
#include "child_process.h"
#include "client_flood.h"
#include "face_test/build_dir.h"
#include "face_test/png_header.h"
#include "face_test/refused_threads.h"
#include "face_test/temp_dir.h"
#include "hostile_requests.h"
#include "rpc/client.h"

namespace {

namespace fs = std::filesystem;
using marlo_test::BuiltProgram;
using marlo_test::ChildProcess;
using nlohmann::json;

const char kOrviAdapterPath[] = "/usr/lib/libOrvi_Sample_Serialize.so";
const char kLoadFailed[] = "[orvi] load sdk failed: ";

// "<prefix>YYYY/MM/DD HH:MM:SS <text>" somewhere in `output`.
bool HasEngineLogLine(const std::string& output, const std::string& prefix,
                      const std::string& text) {
  // Each 'd' stands for one digit and the other characters for themselves, the closing space
  // included: 20 characters in all.
  static const std::string kShape = "dddd/dd/dd dd:dd:dd ";
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // The exact length is checked first. It keeps the indexing below inside the line and rules out
    // anything after the text.
    if (line.size() != prefix.size() + kShape.size() + text.size() ||
        line.compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    bool shaped = true;
    for (size_t i = 0; i < kShape.size() && shaped; ++i) {
      char c = line[prefix.size() + i];
      // isdigit is undefined for negative values, which a plain char may hold when the output has
      // bytes above 127.
      shaped = kShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0 : c == kShape[i];
    }
    if (shaped && line.compare(prefix.size() + kShape.size(), std::string::npos, text) == 0)
      return true;
  }
  return false;
}

// The text of a coded client error, markup characters escaped.
std::string ClientError(int code, const std::string& message) {
  std::string text = json({{"Code", code}, {"Message", message}}).dump();
  std::string escaped;
  for (char c : text) {
    if (c == '<') {
      escaped += "\\u003c";
    } else if (c == '>') {
      escaped += "\\u003e";
    } else if (c == '&') {
      escaped += "\\u0026";
    } else {
      escaped.push_back(c);
    }
  }
  return escaped;
}

// The outcome of one fetch call. When error is set the reply body is not decoded, so features
// stays empty.
struct FetchResult {
  std::string error;
  std::vector<marlo::FetchFaceFeatureResponse> features;
};

class OrviEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    // Static, so the probe runs once per process, with the directories of the first test to get
    // here; later tests reuse its answer.
    static const std::string unavailable = NamespaceProbe();
    if (!unavailable.empty()) GTEST_SKIP() << "no private mount namespace here: " << unavailable;
    photo_ = work_ / "photo.jpg";
    std::ofstream(photo_) << "not looked at by the stand-in";
  }

  // Empty when a private namespace with the overlay can be made.
  std::string NamespaceProbe() {
    std::string out, err;
    // Runs /bin/true under the same wrapper as the service. If the wrapper fails, its error output
    // becomes the reason for skipping, or its status when it printed nothing.
    int status = marlo_test::RunToEnd(BuiltProgram("run_with_orvi_adapter"),
                                      {scratch_.path().string(), "--none", control(), "/bin/true"},
                                      &out, &err);
    return status == 0 ? "" : err.empty() ? "status " + std::to_string(status) : err;
  }

  std::string control() const { return control_dir_ / "control.json"; }
  std::string StandIn() const { return BuiltProgram("liborvi_stand_in_adapter.so"); }
  std::string socket() const { return work_ / "face_sdk.sock"; }

  // The service, seeing `adapter` (a file, or "--none") at the fixed path.
  std::unique_ptr<ChildProcess> Start(const std::string& adapter) {
    // The service runs in work_, which is why its socket, its templates and the orvi_sdk directory
    // are looked for there. Waiting for the listening line lets callers connect as soon as Start
    // returns.
    auto child = std::make_unique<ChildProcess>(
        BuiltProgram("run_with_orvi_adapter"),
        std::vector<std::string>{scratch_.path().string(), adapter, control(),
                                 BuiltProgram("marlo"), "-memory_limit", "0"},
        work_.path().string());
    EXPECT_TRUE(child->WaitForErrorLine("Listening on socket: ")) << child->err();
    return child;
  }

  void Script(const json& script) {
    std::string temporary = control() + ".new";
    std::ofstream(temporary) << script.dump();
    fs::rename(temporary, control());
  }

  std::vector<json> Calls() {
    std::vector<json> calls;
    std::ifstream file(control() + ".calls");
    // The record holds one JSON object per line, in the order of the calls.
    for (std::string line; std::getline(file, line);) calls.push_back(json::parse(line));
    return calls;
  }

  // The calls as "Name:handle" (or "Name:code" for error texts).
  std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const json& call : Calls()) {
      std::string name = call["call"];
      // A call without a handle is an error text lookup, named by its code instead. A handle that
      // could not be made is recorded as null and gives "NewSerializer:null".
      json argument = call.contains("handle") ? call["handle"] : call["code"];
      names.push_back(name + ":" + argument.dump());
    }
    return names;
  }

  // Sends photo_ over a connection of its own, so tests that want another photo change photo_, or
  // the file it names, beforehand.
  FetchResult Fetch(std::vector<int64_t> engines) {
    rpc::Client client(socket());
    marlo::FetchFaceFeatureRequest request{photo_, std::move(engines), ""};
    auto response = client.Call("FaceAPI.FetchFaceFeature",
                                marlo::FetchFaceFeatureRequest::GobType(), request.ToGob());
    FetchResult result{response.header.error, {}};
    if (result.error.empty())
      result.features = marlo::FetchFeatureReply::FromGob(response.body).Feature;
    return result;
  }

  // Returns just the error text: empty means that the photo passed, or that no engine was asked
  // for.
  std::string Quality(std::vector<int64_t> engines = {2}) {
    rpc::Client client(socket());
    marlo::ImageQualityDetectionRequest request{photo_, std::move(engines), ""};
    return client
        .Call("FaceAPI.ImageQualityDetection", marlo::ImageQualityDetectionRequest::GobType(),
              request.ToGob())
        .header.error;
  }

  face_test::TempDir work_;
  face_test::TempDir scratch_;
  face_test::TempDir control_dir_;
  std::string photo_;
};

TEST_F(OrviEngineTest, TemplatesComeBackFromOneInitialisedHandle) {
  Script({{"template_hex", "00ff7f80"}});
  auto marlo = Start(StandIn());
  // The length is given because the first byte is zero; without it the string would end up empty.
  const std::string kTemplate("\x00\xff\x7f\x80", 4);

  FetchResult one = Fetch({2});
  ASSERT_EQ(one.error, "");
  ASSERT_EQ(one.features.size(), 1u);
  EXPECT_EQ(one.features[0].Feature, kTemplate);
  EXPECT_EQ(one.features[0].SDK, 2);
  // An engine named twice is called twice and gives two entries; the repeat is not merged away.
  FetchResult twice = Fetch({2, 2});
  ASSERT_EQ(twice.error, "");
  ASSERT_EQ(twice.features.size(), 2u);
  for (const auto& feature : twice.features) {
    EXPECT_EQ(feature.Feature, kTemplate);
    EXPECT_EQ(feature.SDK, 2);
  }
  if (fs::exists(BuiltProgram("marlo_go_peer"))) {
    std::string out, err;
    ASSERT_EQ(marlo_test::RunToEnd(
                  BuiltProgram("marlo_go_peer"),
                  {"-socket", socket(), "-op", "fetch", "-sdk", "2", "-image", photo_}, &out, &err),
              0)
        << err;
    // The Go client prints the template in base64: the bytes 00 ff 7f 80 are "AP9/gA==". This part
    // runs only where that program was built.
    EXPECT_EQ(json::parse(out)["features"], json::parse(R"([{"Feature":"AP9/gA==","SDK":2}])"));
  }

  std::vector<json> calls = Calls();
  // Stops the test here if the record is too short, since calls[1] is read next.
  ASSERT_GE(calls.size(), 2u);
  std::string data_dir = work_ / "orvi_sdk";
  EXPECT_EQ(calls[1], json({{"call", "InitializeSerializer"},
                            {"handle", 1},
                            {"fdm", "DNN"},
                            {"frm", "DEFAULT"},
                            {"is_log", false},
                            {"maxFrameWidth", 1280},
                            {"maxFrameHeight", 720},
                            {"min_face", 0.05},
                            {"far_word", "1E-6"},
                            {"chip", "CPU"},
                            {"extract_feature", "FULL"},
                            {"thread", 1},
                            {"min_quality_level", "Medium"},
                            {"orvi_data_path", data_dir}}));
  std::vector<std::string> expected_names{"NewSerializer:1", "InitializeSerializer:1"};
  // One call from the first fetch and two from the second make 3; the Go client, where present,
  // adds a fourth. All of them use handle 1, so the engine was made once.
  size_t fetches = fs::exists(BuiltProgram("marlo_go_peer")) ? 4 : 3;
  expected_names.insert(expected_names.end(), fetches, "FetchFaceFeature:1");
  EXPECT_EQ(CallNames(), expected_names);
  // Starts at 2, past the creation and the initialisation, which carry no image.
  for (size_t i = 2; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]["image"], photo_);
    EXPECT_EQ(calls[i]["show_output"], false);
    fs::path template_path = calls[i]["template"].get<std::string>();
    EXPECT_EQ(template_path.parent_path(), work_.path());
    // A later test recognises templates left behind by this length of name, so the two have to
    // change together.
    EXPECT_EQ(template_path.filename().string().size(), 36u);
    EXPECT_FALSE(fs::exists(template_path)) << "read and removed";
  }

  struct stat info {};
  ASSERT_EQ(::stat(data_dir.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The mask drops the file type bits and leaves the permissions: the owner alone may use the
  // directory.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A named pipe that holds the stand-in's calls (its "hold" member) until
// bytes are written; kept open for the life of the object.
class Hold {
 public:
  explicit Hold(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Having the write end open here as well means that a reader waits when the pipe is empty,
    // instead of seeing its end between two releases.
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);  // never waits for a reader
    EXPECT_GE(fd_, 0);
  }
  ~Hold() { ::close(fd_); }
  const std::string& path() const { return path_; }
  // Lets this many held calls, present and future, go on.
  void Release(size_t calls) {
    // One byte lets one call go on, and bytes not yet used wait in the pipe for later calls. The
    // tests release 4096 at the end, more than the calls they make, so nothing is held from then
    // on.
    std::string bytes(calls, 'x');
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The next response; waits at most a while for it, then ends the service so
// that the test fails instead of hanging.
rpc::Client::Response ReceivePromptly(rpc::Client& client, ChildProcess& marlo) {
  // Receive blocks, so it runs on a thread of its own. Killing the service closes its end of the
  // socket, which ends a Receive still waiting; otherwise get() below would wait with it.
  auto response = std::async(std::launch::async, [&client] { return client.Receive(); });
  if (response.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer while the engine is held";
    marlo.Signal(SIGKILL);
  }
  return response.get();
}

// The body of a fetch call for these engines. An empty list makes a call that is answered without
// an engine, which the tests use to learn how far the service has read.
rpc::gob::Value Request(const std::string& photo, std::vector<int64_t> engines) {
  return marlo::FetchFaceFeatureRequest{photo, std::move(engines), ""}.ToGob();
}

// Fills engine 2 with calls that cannot finish, then checks that calls not needing it are still
// answered. Only after that is the pipe released and the order and number of adapter calls
// checked.
TEST_F(OrviEngineTest, AHeldEngineHoldsBackOnlyItsOwnCalls) {
  Hold hold(control_dir_ / "hold");
  Script({{"template_hex", "0a0b"}, {"hold", hold.path()}});
  auto marlo = Start(StandIn());
  const auto& kFetch = marlo::FetchFaceFeatureRequest::GobType();
  constexpr size_t kHeld = 24;

  rpc::Client held(socket());
  for (size_t i = 0; i < kHeld; ++i) {
    // Send does not wait for an answer, so the calls pile up on one connection while the engine is
    // held.
    held.Send("FaceAPI.FetchFaceFeature", kFetch, Request(photo_, {2}));
  }
  // Its call is queued behind the held ones, and the client goes before its turn.
  {
    rpc::Client leaving(socket());
    leaving.Send("FaceAPI.FetchFaceFeature", kFetch, Request(photo_, {2}));
  }

  rpc::Client other(socket());
  struct Case {
    const char* what;
    std::function<void()> send;
    std::function<void(const rpc::Client::Response&)> check;
  };
  std::vector<Case> cases = {
      {"an empty call",
       [&] { other.Send("FaceAPI.FetchFaceFeature", kFetch, Request(photo_, {})); },
       [](const rpc::Client::Response& r) { EXPECT_EQ(r.header.error, ""); }},
      {"a call to the other engine",
       [&] { other.Send("FaceAPI.FetchFaceFeature", kFetch, Request(photo_, {1})); },
       [](const rpc::Client::Response& r) {
         // Only the prefix is compared: it shows that the other engine gave the answer, whatever
         // that answer was.
         EXPECT_EQ(r.header.error.rfind("[inhouse] ", 0), 0u) << r.header.error;
       }},
      {"an unknown engine",
       [&] { other.Send("FaceAPI.FetchFaceFeature", kFetch, Request(photo_, {7})); },
       [](const rpc::Client::Response& r) {
         EXPECT_EQ(r.header.error, "[unknown(7)] load sdk failed: factory not found for sdk 7");
       }},
      {"an unknown procedure",
       [&] { other.Send("FaceAPI.Fetch", kFetch, Request(photo_, {2})); },
       [](const rpc::Client::Response& r) {
         EXPECT_EQ(r.header.error, "rpc: can't find method FaceAPI.Fetch");
       }},
      {"a body that does not fit",
       [&] {
         // Has the field name of the real request but an integer type, so decoding has to fail on
         // that field and name it in the error.
         auto wrong = rpc::gob::Type::Record(
             "Wrong", {rpc::gob::Field{"ImagePath", rpc::gob::Type::Int()}});
         rpc::gob::Record record;
         record.Add("ImagePath", int64_t{4});
         other.Send("FaceAPI.FetchFaceFeature", wrong, record);
       },
       [](const rpc::Client::Response& r) {
         EXPECT_NE(r.header.error.find("ImagePath"), std::string::npos) << r.header.error;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.send();
    // Nothing has been released yet, so each of these answers arrives while the engine is still
    // held.
    c.check(ReceivePromptly(other, *marlo));
  }

  // Covers the held calls and the one sent after them, so that last call does not wait for another
  // release.
  hold.Release(4096);
  for (size_t i = 0; i < kHeld; ++i) {
    rpc::Client::Response response = held.Receive();
    ASSERT_EQ(response.header.error, "");
    auto features = marlo::FetchFeatureReply::FromGob(response.body).Feature;
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].Feature, "\x0a\x0b");
  }
  // Queued behind the departed client's call: once it is answered, that call
  // has had its turn.
  EXPECT_EQ(held.Call("FaceAPI.FetchFaceFeature", kFetch, Request(photo_, {2})).header.error, "");
  // The 24 held calls and the last one make 25. A count of 26 would mean that the departed
  // client's call ran as well.
  size_t fetches = 0;
  for (const std::string& name : CallNames()) fetches += name == "FetchFaceFeature:1";
  EXPECT_EQ(fetches, kHeld + 1) << "the departed client's call never reached the engine";
  for (const auto& entry : fs::directory_iterator(work_.path())) {
    EXPECT_NE(entry.path().filename().string().size(), 36u) << "a template was left behind";
  }
}

// The photos the adapter was handed, in the order it was called.
std::vector<std::string> ImagesServed(const std::vector<json>& calls) {
  std::vector<std::string> images;
  for (const json& call : calls) {
    // Skips the creation and initialisation records, which have no image.
    if (call["call"] == "FetchFaceFeature") images.push_back(call["image"]);
  }
  return images;
}

// The engine takes the clients waiting for it in turn: one client's pile of
// calls waits behind another's single call, which runs after at most the
// call running when it came; a client alone is served in its order.
TEST_F(OrviEngineTest, WaitingClientsTakeTheEngineInTurn) {
  Hold hold(control_dir_ / "hold");
  Script({{"template_hex", "0a0b"}, {"hold", hold.path()}});
  auto marlo = Start(StandIn());
  const auto& kFetch = marlo::FetchFaceFeatureRequest::GobType();
  // The engine's templates are known from here on: a call's reply takes
  // room for a template of their size.
  hold.Release(1);
  ASSERT_EQ(Fetch({2}).error, "");
  constexpr int kPiled = 64;
  std::vector<std::string> piled;
  for (int i = 0; i < kPiled; ++i) {
    piled.push_back(work_ / ("a" + std::to_string(i) + ".jpg"));
    std::ofstream(piled.back()) << "a";
  }
  const std::string single = work_ / "b.jpg";
  std::ofstream(single) << "b";

  rpc::Client a(socket());
  for (const std::string& photo : piled) {
    a.Send("FaceAPI.FetchFaceFeature", kFetch, Request(photo, {2}));
  }
  // Until the first of them runs, held, and the service has read them all.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Two images are the warm-up call and the first piled one, which is recorded although it is
  // held. If B came before A's pile had been read, the test would not show that B passes it.
  while ((ImagesServed(Calls()).size() < 2 || !a.AllRead()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(a.AllRead());
  rpc::Client b(socket());
  b.Send("FaceAPI.FetchFaceFeature", kFetch, Request(single, {2}));
  // Calls of a connection are started in order: once this one is answered,
  // the one before waits in the engine's queue.
  b.Send("FaceAPI.FetchFaceFeature", kFetch, Request(single, {}));
  // The empty call was sent second, so its sequence number is 1, and it is answered first because
  // it needs no engine. B's call 0 is still waiting then.
  ASSERT_EQ(ReceivePromptly(b, *marlo).header.seq, 1u);
  // One byte ends the held call for piled[0] and the other lets B's call through. A's next call
  // may already have started and been recorded, so the list below may be longer than three.
  hold.Release(2);  // the call running, and the next
  rpc::Client::Response answer = ReceivePromptly(b, *marlo);
  EXPECT_EQ(answer.header.seq, 0u);
  EXPECT_EQ(answer.header.error, "");
  std::vector<std::string> served = ImagesServed(Calls());
  ASSERT_GE(served.size(), 3u);
  EXPECT_EQ(served[1], piled[0]) << "the call running when B came";
  EXPECT_EQ(served[2], single) << "B's call, after at most the one running";

  hold.Release(4096);
  for (int i = 0; i < kPiled; ++i) {
    rpc::Client::Response response = a.Receive();
    EXPECT_EQ(response.header.error, "");
    EXPECT_EQ(response.header.seq, static_cast<uint64_t>(i)) << "alone, in its order";
  }
  served = ImagesServed(Calls());
  // The 64 piled calls, the warm-up call and B's call make 66.
  ASSERT_EQ(served.size(), kPiled + 2u);
  std::vector<std::string> expected{photo_, piled[0], single};
  // piled[0] is left out here because it already stands before B's photo.
  expected.insert(expected.end(), piled.begin() + 1, piled.end());
  EXPECT_EQ(served, expected);
}

// A thousand clients each sending a call with a path of a megabyte while the
// engine is held: the calls that wait hold their arguments, and all of it
// stays within the budget; another client is answered meanwhile, and the
// memory goes back once the clients have gone.
TEST_F(OrviEngineTest, CallsWaitingWithLongPathsStayWithinTheBudget) {
  // A thousand paths of 1,000,000 bytes come to about 954 MiB, were the service to hold them all
  // at once.
  constexpr size_t kConnections = 1000;
  // One descriptor for each connection and 256 to spare for everything else that is open.
  if (!marlo_test::RaiseDescriptorLimit(kConnections + 256)) {
    GTEST_SKIP() << "the descriptor limit is below " << kConnections + 256;
  }
  Hold hold(control_dir_ / "hold");
  Script({{"template_hex", "0a0b"}, {"hold", hold.path()}});
  std::unique_ptr<ChildProcess> marlo;
  {
    // The service takes its environment when it starts, so the setting has to be in place around
    // Start and no longer.
    face_test::ScopedEnvironmentSetting options("ASAN_OPTIONS",
                                                marlo_test::kMeasuredServiceSanitizerOptions);
    marlo = Start(StandIn());
  }
  hold.Release(1);
  ASSERT_EQ(Fetch({2}).error, "");
  // This call takes the engine and is held there, so the calls of the flood have to wait behind
  // it. Its client stays connected and gets its answer at the end.
  rpc::Client held(socket());
  held.Send("FaceAPI.FetchFaceFeature", marlo::FetchFaceFeatureRequest::GobType(),
            Request(photo_, {2}));
  // Encoded once here and handed to the flood ready to send, so the cost of building a request of
  // a megabyte is not paid again per connection.
  const std::string stream = marlo_test::EncodedRequest(
      "FaceAPI.FetchFaceFeature",
      {marlo::FetchFaceFeatureRequest::GobType(), Request(std::string(1000000, 'p'), {2})});
  // Once the clients have gone, the engine goes on and drops their calls.
  const marlo_test::FloodOutcome flood = marlo_test::FloodAndMeasure(
      socket(), marlo->pid(), kConnections, stream, [&] { hold.Release(4096); });
  std::printf("waiting calls with 1 MB paths: before %.1f MiB, peak %.1f MiB, after %.1f MiB\n",
              flood.before / 1048576.0, flood.peak / 1048576.0, flood.after / 1048576.0);
  marlo_test::ExpectFloodWithstood(flood, kConnections);
  EXPECT_EQ(ReceivePromptly(held, *marlo).header.error, "");
}

TEST_F(OrviEngineTest, AStopSignalEndsTheServiceWhileCallsAreHeld) {
  Hold hold(control_dir_ / "hold");
  // The script has no template because the held calls are quality checks.
  Script({{"hold", hold.path()}});
  auto marlo = Start(StandIn());
  rpc::Client client(socket());
  for (int i = 0; i < 20; ++i) {
    // The body is built as a fetch request but sent under the quality request's type, so the two
    // records have to keep the same fields.
    client.Send("FaceAPI.ImageQualityDetection", marlo::ImageQualityDetectionRequest::GobType(),
                Request(photo_, {2}));
  }
  // Answered only once the service has read, and queued, the held calls.
  EXPECT_EQ(client.Call("FaceAPI.FetchFaceFeature", marlo::FetchFaceFeatureRequest::GobType(),
                        Request(photo_, {}))
                .header.error,
            "");
  // The pipe is never released in this test. A shutdown that waited for the running adapter call
  // would leave Wait below hanging.
  marlo->Signal(SIGTERM);
  EXPECT_EQ(marlo->Wait(), 0);
  EXPECT_TRUE(HasEngineLogLine(marlo->err(), "",
                               "Received signal: terminated, shutting down gracefully..."))
      << marlo->err();
}

TEST_F(OrviEngineTest, APhotoTooLargeToDecodeNeverReachesTheAdapter) {
  Script({{"template_hex", "0a0b"}});
  auto marlo = Start(StandIn());
  // 16384 x 16385 is 268451840 pixels, one row of 16384 above the limit, which is 16384 x 16384.
  // Only a header is written, so the size has to be judged from that alone.
  std::ofstream(photo_, std::ios::binary) << face_test::PngHeader(16384, 16385);
  const std::string kWhy =
      "photo of 16384x16385 pixels exceeds the 268435456 pixels a photo may have";
  EXPECT_EQ(Fetch({2}).error,
            "[orvi] fetch face feature failed: fetch face feature failed: " + kWhy);
  EXPECT_EQ(Quality(), ClientError(2, kWhy));
  // The engine itself was made and initialised; what is absent is any call with the photo.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"NewSerializer:1", "InitializeSerializer:1"}));

  // 16320 x 12240 is 199756800 pixels, below the limit, so the same engine takes it.
  std::ofstream(photo_, std::ios::binary) << face_test::PngHeader(16320, 12240);
  EXPECT_EQ(Fetch({2}).error, "") << "a 200-megapixel phone photo goes to the adapter";
}

// The adapter would open these and wait (a pipe without a writer) or read
// for ever (a device): they are refused unopened, as photos it cannot read.
TEST_F(OrviEngineTest, PathsNamingNoRegularFileNeverReachTheAdapter) {
  Script({{"template_hex", "0a0b"}});
  auto marlo = Start(StandIn());
  // Nobody opens this pipe for writing, so a plain open for reading would block.
  ASSERT_EQ(::mkfifo((work_ / "pipe").c_str(), 0600), 0);
  for (const std::string& path :
       {work_ / "pipe", std::string("/dev/zero"), work_.path().string()}) {
    SCOPED_TRACE(path);
    // Fetch and Quality send photo_, so changing it points both at the path under test.
    photo_ = path;
    const std::string kWhy = "photo is not a regular file";
    EXPECT_EQ(Fetch({2}).error,
              "[orvi] fetch face feature failed: fetch face feature failed: " + kWhy);
    EXPECT_EQ(Quality(), ClientError(2, kWhy));
  }
  // Three paths and two calls for each leave a single creation: a refused photo does not cost the
  // service its engine.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"NewSerializer:1", "InitializeSerializer:1"}));
}

TEST_F(OrviEngineTest, QualityFlagsAreJudgedInTheirOrder) {
  // Flags that do not decide the outcome. They fail in every flag case below as well, to show that
  // they never change the answer.
  const json kUntested = {"occlusion", "mouth", "left_eyebrow", "right_eyebrow"};
  struct Check {
    const char* flag;
    int code;
    const char* message;
  };
  // Listed in the order of judging, which is not the order of the codes: left_eye with 18 comes
  // before right_eye with 8, and quality with 4 comes last.
  const std::vector<Check> kOrder = {
      {"size", 5, "size is not passed"},
      {"degrees", 6, "degrees is not passed"},
      {"mask", 7, "mask is not passed"},
      {"left_eye", 18, "left eye is not passed"},
      {"right_eye", 8, "right eye is not passed"},
      {"nose", 9, "nose is not passed"},
      {"camera_focus", 11, "camera focus is not passed"},
      {"lighting", 12, "lighting is not passed"},
      {"color", 13, "color is not passed"},
      {"quality", 4, "quality is not passed"},
  };
  struct Case {
    std::string what;
    json script;
    std::string error;
  };
  std::vector<Case> cases;
  // The four untested flags and the ten judged ones: all fourteen that the record has.
  json every_flag = kUntested;
  for (const Check& check : kOrder) every_flag.push_back(check.flag);
  // Each flag failing together with every flag after it: the earlier one wins.
  for (size_t i = 0; i < kOrder.size(); ++i) {
    // At i = 8, for example, color and quality fail together with the untested flags, and the
    // answer has to be 13 for color. At i = 9 only quality is left, giving 4.
    json failed = kUntested;
    for (size_t j = i; j < kOrder.size(); ++j) failed.push_back(kOrder[j].flag);
    cases.push_back({std::string("from ") + kOrder[i].flag,
                     {{"failed_flags", failed}},
                     ClientError(kOrder[i].code, kOrder[i].message)});
  }
  cases.push_back({"all passed", json::object(), ""});
  cases.push_back({"only untested flags failed", {{"failed_flags", kUntested}}, ""});
  // The face count is judged before the flags: with every flag failed as well, the answer still
  // speaks of the count.
  cases.push_back({"two faces",
                   {{"face_count", 2}, {"failed_flags", every_flag}},
                   ClientError(3, "face count is greater than one")});
  cases.push_back({"no face", {{"face_count", 0}}, ClientError(2, "face is not found")});
  cases.push_back({"no face, flags failed",
                   {{"face_count", 0}, {"failed_flags", every_flag}},
                   ClientError(2, "face is not found")});

  Script(json::object());
  auto marlo = Start(StandIn());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(c.script);
    EXPECT_EQ(Quality(), c.error);
  }
  EXPECT_EQ(Quality({}), "") << "no engine asked for";

  for (const json& call : Calls()) {
    if (call["call"] == "ImageQualityDetection") {
      EXPECT_EQ(call["zeroed"], true) << "the record is handed over zeroed";
      EXPECT_EQ(call["image"], photo_);
    }
  }
  // The service is stopped and waited for first, so that its output is complete when it is
  // searched. The line looked for is from the case where only the untested flags failed.
  marlo->Signal(SIGTERM);
  marlo->Wait();
  EXPECT_TRUE(HasEngineLogLine(
      marlo->out(), "OrviImpl",
      "ImageQualityDetectionByConsoleSDK response: &{FaceCount:1 Quality:true Size:true "
      "Degrees:true Occlusion:false Left_eye:true Right_eye:true Nose:true Mouth:false "
      "Mask:true Left_eyebrow:false Right_eyebrow:false Camera_focus:true Lighting:true "
      "Color:true} for image: " +
          photo_))
      << marlo->out();
}

TEST_F(OrviEngineTest, AdapterErrorTextsReachTheClient) {
  // 256 characters are read back whole. Of a longer text without a terminator in reach, the
  // service keeps the first 257, which the 300-character case checks.
  const std::string kFull(256, 'a');
  const std::string kOverlong(300, 'b');
  struct Case {
    std::string what;
    json text;  // null: the adapter writes nothing
    std::string quality_message;
    std::string adapter_text;  // as the service reads it back
  };
  // A quality answer replaces any text containing the vendor's name, in whatever case, with a
  // fixed sentence. A fetch error passes the adapter's text on unchanged, hence the two expected
  // columns.
  const std::vector<Case> cases = {
      {"no text", nullptr, "", ""},
      {"plain text", "image unreadable", "image unreadable", "image unreadable"},
      {"vendor name", "Orvi engine lost", "The sdk is not initialized.", "Orvi engine lost"},
      {"upper case", "NO ORVI HANDLE", "The sdk is not initialized.", "NO ORVI HANDLE"},
      {"mixed case", "oRvIsdk -8", "The sdk is not initialized.", "oRvIsdk -8"},
      {"percent and markup", "100% busy <retry> & %d %s", "100% busy <retry> & %d %s",
       "100% busy <retry> & %d %s"},
      {"256 characters", kFull, kFull, kFull},
      {"unterminated", kOverlong, kOverlong.substr(0, 257), kOverlong.substr(0, 257)},
  };
  Script(json::object());
  auto marlo = Start(StandIn());
  ASSERT_EQ(Fetch({}).error, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json messages = json::object();
    // JSON keys are strings, so the code -9 is looked up as "-9". With no entry the adapter writes
    // nothing and the message stays empty.
    if (!c.text.is_null()) messages["-9"] = c.text;
    Script({{"quality", -9}, {"fetch", -9}, {"messages", messages}});
    // The quality error is coded JSON with its markup escaped, while the fetch error is plain
    // text, where <retry> and & stay as they are.
    EXPECT_EQ(Quality(), ClientError(2, c.quality_message));
    EXPECT_EQ(Fetch({2}).error,
              "[orvi] fetch face feature failed: fetch face feature failed: " + c.adapter_text);
  }
  marlo->Signal(SIGTERM);
  marlo->Wait();
  // The %d and %s have to appear literally in the log: the adapter's text must not be used as a
  // format.
  EXPECT_TRUE(HasEngineLogLine(
      marlo->out(), "OrviImpl",
      "invoke ImageQualityDetectionByConsoleSDK failed: 100% busy <retry> & %d %s for image: " +
          photo_))
      << marlo->out();
  // An empty text leaves two spaces in a row after the colon.
  EXPECT_TRUE(
      HasEngineLogLine(marlo->out(), "OrviImpl",
                       "invoke ImageQualityDetectionByConsoleSDK failed:  for image: " + photo_))
      << "an empty text";
}

TEST_F(OrviEngineTest, AdapterThatCannotBeUsedFailsTheLoad) {
  // A file that exists but cannot be opened as a library, to tell this failure apart from a
  // missing one.
  std::string garbage = control_dir_ / "garbage.so";
  std::ofstream(garbage) << "not a shared library";
  struct Case {
    std::string what;
    std::string adapter;
    json script;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", "--none", json::object(),
       "failed to find Orvi library in any of the expected paths"},
      {"not loadable", garbage, json::object(),
       std::string("failed to load library: ") + kOrviAdapterPath},
      {"a function missing", BuiltProgram("liborvi_stand_in_adapter_without_error_text.so"),
       json::object(), std::string("failed to load symbols from library: ") + kOrviAdapterPath},
      {"no handle", StandIn(), {{"new_serializer", false}}, "failed to create serializer handler"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script(c.script);
    // The adapter is put in place when the wrapper starts, so each case needs a service of its
    // own. The control file and the record of calls are shared by all four.
    auto marlo = Start(c.adapter);
    std::string expected = std::string(kLoadFailed) + "load library failed: " + c.error;
    EXPECT_EQ(Fetch({2}).error, expected);
    EXPECT_EQ(Quality(), expected) << "tried again, failing the same way";
    EXPECT_FALSE(fs::exists(work_ / "orvi_sdk")) << "nothing prepared before the adapter is usable";
  }
  // Both entries come from the last case, one for the fetch and one for the quality call. The
  // first three cases never got as far as calling the adapter.
  EXPECT_EQ(CallNames(), std::vector<std::string>({"NewSerializer:null", "NewSerializer:null"}));
}

TEST_F(OrviEngineTest, RefusedInitialisationDropsTheHandleAndIsTriedAgain) {
  // Initialisation returns 3, and the text for 3 names the vendor. The load error shows it
  // unchanged; the fixed sentence is for quality answers only.
  Script({{"initialize", 3},
          {"messages", {{"3", "licence of Orvi expired"}}},
          {"template_hex", "01"}});
  auto marlo = Start(StandIn());
  const std::string kRefused =
      std::string(kLoadFailed) + "initialize sdk failed: licence of Orvi expired";
  EXPECT_EQ(Fetch({2}).error, kRefused);
  EXPECT_EQ(Quality(), kRefused) << "not a quality answer: the engine was never made";

  // The same service goes on with a script that no longer refuses, so the next call makes the
  // engine without a restart.
  Script({{"template_hex", "01"}});
  FetchResult fetched = Fetch({2});
  EXPECT_EQ(fetched.error, "");
  EXPECT_EQ(Quality(), "");
  // Each refused attempt makes a new handle, asks for the error text and then drops that handle,
  // so nothing is left over from handles 1 and 2. The third is kept and serves both the fetch and
  // the quality call.
  EXPECT_EQ(CallNames(),
            std::vector<std::string>(
                {"NewSerializer:1", "InitializeSerializer:1", "GetSerializerErrorMsg:3",
                 "DropSerializer:1", "NewSerializer:2", "InitializeSerializer:2",
                 "GetSerializerErrorMsg:3", "DropSerializer:2", "NewSerializer:3",
                 "InitializeSerializer:3", "FetchFaceFeature:3", "ImageQualityDetection:3"}));
}

TEST_F(OrviEngineTest, ADataDirectoryThatCannotBeMadeDoesNotStopInitialisation) {
  std::string data_dir = work_ / "orvi_sdk";
  // A link to nothing: a check that follows it finds no directory, yet mkdir fails because the
  // name is taken.
  fs::create_symlink(work_ / "nowhere", data_dir);
  Script({{"template_hex", "02"}});
  auto marlo = Start(StandIn());
  FetchResult fetched = Fetch({2});
  EXPECT_EQ(fetched.error, "");
  std::vector<json> calls = Calls();
  ASSERT_GE(calls.size(), 2u);
  // The path is passed on even though the directory could not be made; the failure is only logged.
  EXPECT_EQ(calls[1]["orvi_data_path"], data_dir);
  marlo->Signal(SIGTERM);
  marlo->Wait();
  // This line goes to the error output without a prefix, unlike the engine's own lines, which
  // start with OrviImpl on the standard output.
  EXPECT_TRUE(HasEngineLogLine(
      marlo->err(), "", "CreateDir failed  " + data_dir + " mkdir " + data_dir + ": File exists"))
      << marlo->err();
}

}  // namespace
