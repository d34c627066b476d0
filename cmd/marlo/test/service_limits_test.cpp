// The real service against a hostile local client: requests it cannot take,
// sent by clients that never read the answers, and calls naming an engine
// without end. What the service holds stays bounded, other clients are served
// meanwhile, and nothing is lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/face/records.h"
#include "child_process.h"
#include "client_flood.h"
#include "face_test/build_dir.h"
#include "face_test/refused_threads.h"
#include "face_test/temp_dir.h"
#include "hostile_requests.h"
#include "process_status.h"
#include "rpc/client.h"

namespace {

namespace fs = std::filesystem;
using marlo_test::BuiltProgram;
using marlo_test::ChildProcess;
using nlohmann::json;

// A client that sends its requests and reads nothing until asked to.
class SilentClient {
 public:
  SilentClient(const std::string& socket, std::shared_ptr<const std::string> requests)
      : client_(socket), requests_(std::move(requests)) {
    sender_ = std::thread([this] {
      constexpr size_t kChunk = 64 << 10;
      for (size_t at = 0; at < requests_->size(); at += kChunk) {
        client_.SendRaw(requests_->substr(at, kChunk));
        sent_ = at + kChunk;
      }
    });
  }
  ~SilentClient() { sender_.join(); }

  // Until the service takes no more of the requests: it has stopped reading.
  bool WaitUntilHeldBack() {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(60);  // a deadlock guard
    size_t before = sent_;
    while (steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(500));
      size_t now = sent_;
      if (now >= requests_->size()) return false;  // all of it was read
      if (now == before) return true;
      before = now;
    }
    return false;
  }

  rpc::Client& client() { return client_; }

 private:
  rpc::Client client_;
  const std::shared_ptr<const std::string> requests_;
  std::atomic<size_t> sent_{0};
  std::thread sender_;
};

class ServiceLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override { FACE_SKIP_WITHOUT_BUILD_DIR(); }

  void Start(const std::string& program = "marlo") {
    // The service's resident memory shows what it holds.
    face_test::ScopedEnvironmentSetting options("ASAN_OPTIONS",
                                                marlo_test::kMeasuredServiceSanitizerOptions);
    // The service of an earlier round holds the folder's lock until it has ended.
    marlo_.reset();
    marlo_ = std::make_unique<ChildProcess>(BuiltProgram(program), std::vector<std::string>{},
                                            dir_.path().string());
    ASSERT_TRUE(marlo_->WaitForErrorLine("Listening on socket: ")) << marlo_->err();
  }
  std::string socket() const { return dir_ / "face_sdk.sock"; }

  // An ordinary call on a connection of its own.
  std::string EmptyCallError() {
    rpc::Client client(socket());
    marlo::FetchFaceFeatureRequest request;
    return client
        .Call("FaceAPI.FetchFaceFeature", marlo::FetchFaceFeatureRequest::GobType(),
              request.ToGob())
        .header.error;
  }

  face_test::TempDir dir_;
  std::unique_ptr<ChildProcess> marlo_;
};

// Without the bound, these requests would make some 60 MB (unknown
// procedures) and 8 MB (bodies) of answers in the service for a client that
// reads none of them; the service would read all of them.
TEST_F(ServiceLimitsTest, AnswersToRequestsNotTakenWaitWithinTheBoundForTheirClient) {
  for (const marlo_test::RequestsNotTaken& c :
       marlo_test::RequestsNotTakenOfBothKinds("FaceAPI", "FaceAPI.FetchFaceFeature", 30000,
                                               120000)) {
    SCOPED_TRACE(c.what);
    Start();
    ASSERT_EQ(EmptyCallError(), "");
    const uint64_t before = marlo_test::ResidentBytes(marlo_->pid());
    SilentClient silent(socket(), std::make_shared<const std::string>(c.requests));
    ASSERT_TRUE(silent.WaitUntilHeldBack()) << "the service reads on for a client that does not";
    // 4 MiB of answers held, and what the allocator keeps around them.
    EXPECT_LT(marlo_test::ResidentBytes(marlo_->pid()), before + (16u << 20));
    EXPECT_EQ(EmptyCallError(), "") << "another client is served meanwhile";
    for (int seq = 0; seq < c.count; ++seq) {
      rpc::Client::Response response = silent.client().Receive();
      ASSERT_EQ(response.header.seq, static_cast<uint64_t>(seq));
      ASSERT_EQ(response.header.error.rfind(c.error_start, 0), 0u) << response.header.error;
    }
  }
}

// Clients that each go beyond their own bound, together beyond the budget
// for all: the service stops reading them all, and holds no more than the
// budget.
TEST_F(ServiceLimitsTest, ManySilentClientsTogetherAreHeldToTheBoundForAll) {
  Start();
  ASSERT_EQ(EmptyCallError(), "");
  const uint64_t before = marlo_test::ResidentBytes(marlo_->pid());
  constexpr int kClients = 40;
  constexpr int kRequests = 8000;  // 4.5 MB of answers each, 180 MB for all
  const auto requests = std::make_shared<const std::string>(
      marlo_test::UnknownProcedureRequests("FaceAPI", kRequests, 250));
  std::vector<std::unique_ptr<SilentClient>> silent;
  for (int i = 0; i < kClients; ++i) {
    silent.push_back(std::make_unique<SilentClient>(socket(), requests));
  }
  for (auto& client : silent) ASSERT_TRUE(client->WaitUntilHeldBack());
  // Each connection's own bound of 4 MiB would have let 160 MiB wait; the
  // budget is 64 MiB and 64 KiB a connection, and the allocator keeps some
  // around them.
  EXPECT_LT(marlo_test::ResidentBytes(marlo_->pid()), before + (112u << 20));
  EXPECT_EQ(EmptyCallError(), "");
  for (auto& client : silent) {
    for (int seq = 0; seq < kRequests; ++seq) {
      ASSERT_EQ(client->client().Receive().header.seq, static_cast<uint64_t>(seq));
    }
  }
}

// `calls` calls on one connection, each naming engine 2 `engines` times.
std::string PipelinedCalls(const std::string& photo, int calls, int engines) {
  marlo::FetchFaceFeatureRequest request{photo, std::vector<int64_t>(engines, 2), ""};
  return marlo_test::EncodedRequests("FaceAPI.FetchFaceFeature",
                                     {marlo::FetchFaceFeatureRequest::GobType(), request.ToGob()},
                                     calls);
}

// A thousand clients of each kind a hostile local program may send, none of
// which reads: while they last the service holds no more than its budget and
// keeps answering other clients; once they have gone, it gives the
// memory back.
TEST_F(ServiceLimitsTest, FloodsOfClientsStayWithinTheBudget) {
  constexpr size_t kConnections = 1000;
  if (!marlo_test::RaiseDescriptorLimit(kConnections + 256)) {
    GTEST_SKIP() << "the descriptor limit is below " << kConnections + 256;
  }
  // A photo of 16,000 bytes: the stand-in engines' template, 1 MB a reply.
  const std::string photo = dir_ / "photo.bin";
  std::ofstream(photo, std::ios::binary) << std::string(16000, 't');
  const marlo_test::Body no_body{marlo::FetchFaceFeatureRequest::GobType(),
                                 marlo::FetchFaceFeatureRequest{}.ToGob()};
  const marlo_test::Body body_of_a_megabyte{
      marlo::FetchFaceFeatureRequest::GobType(),
      marlo::FetchFaceFeatureRequest{std::string(1000000, 'p'), {}, ""}.ToGob()};
  struct Kind {
    const char* what;
    const char* program;
    std::string stream;
  };
  const std::vector<Kind> kinds = {
      {"records naming their field with 65,536 letters", "marlo",
       marlo_test::EncodedRequest("FaceAPI.Nowhere", marlo_test::LongFieldNameList(65536, 20000))},
      {"procedures named with a million letters", "marlo",
       marlo_test::EncodedRequest("FaceAPI." + std::string(1000000, 'N'), no_body)},
      {"bodies of 1 MB to an unknown procedure", "marlo",
       marlo_test::EncodedRequest("FaceAPI.Nowhere", body_of_a_megabyte)},
      {"64 calls each naming engine 2 64 times", "marlo_with_file_engines",
       PipelinedCalls(photo, 64, 64)},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    Start(kind.program);
    ASSERT_EQ(EmptyCallError(), "");
    const marlo_test::FloodOutcome flood =
        marlo_test::FloodAndMeasure(socket(), marlo_->pid(), kConnections, kind.stream);
    std::printf("%s: before %.1f MiB, peak %.1f MiB, after %.1f MiB, budget %.1f MiB\n", kind.what,
                flood.before / 1048576.0, flood.peak / 1048576.0, flood.after / 1048576.0,
                marlo_test::StatedBudget(kConnections) / 1048576.0);
    marlo_test::ExpectFloodWithstood(flood, kConnections);
  }
}

// The stand-in engines answer at once: what is measured is how the service
// takes a call naming an engine fifty thousand times (a 50 kB request).
TEST_F(ServiceLimitsTest, ACallNamingAnEngineWithoutEndIsRefusedAtOnce) {
  if (!fs::exists(BuiltProgram("marlo_go_peer"))) GTEST_SKIP() << "no Go toolchain: no peer";
  Start("marlo_with_file_engines");
  const std::string photo = dir_ / "photo.bin";
  std::ofstream(photo, std::ios::binary) << std::string(2048, 't');
  auto peer = [&](const std::string& engines) {
    std::string out, err;
    int status = marlo_test::RunToEnd(
        BuiltProgram("marlo_go_peer"),
        {"-socket", socket(), "-op", "fetch", "-image", photo, "-sdk", engines}, &out, &err);
    EXPECT_EQ(status, 0) << err;
    return status == 0 ? json::parse(out) : json::object();
  };
  ASSERT_EQ(peer("2")["error"], "");
  const uint64_t before = marlo_test::ResidentBytes(marlo_->pid());
  std::string many;
  for (int i = 0; i < 50000; ++i) many += i == 0 ? "2" : ",2";
  json refused;
  std::thread hostile([&] { refused = peer(many); });
  const auto start = std::chrono::steady_clock::now();
  json other = peer("2");
  const auto waited = std::chrono::steady_clock::now() - start;
  hostile.join();
  EXPECT_EQ(refused["error"],
            "call refused: TargetSDK names 50000 engines, more than the 64 a call may name");
  EXPECT_EQ(refused["features"], json::array());
  EXPECT_EQ(other["error"], "");
  EXPECT_EQ(other["features"].size(), 1u);
  // Not a speed figure: queued engine turns of the long list would hold the other call for
  // many seconds; a loaded machine may still take a second or two for the call itself.
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the engine's other callers wait for nothing";
  EXPECT_LT(marlo_test::ResidentBytes(marlo_->pid()), before + (16u << 20));
  // The longest list a call may name is served whole.
  json longest = peer(many.substr(0, 2 * 64 - 1));
  EXPECT_EQ(longest["error"], "");
  EXPECT_EQ(longest["features"].size(), 64u);
}

// The engines' decoders are bounded by OpenCV's own pixel bound, which the
// service sets before any engine library loads; the stand-in engines tell
// what they find in the environment.
TEST_F(ServiceLimitsTest, TheDecodersPixelBoundIsSetBeforeAnyEngineLoads) {
  if (!fs::exists(BuiltProgram("marlo_go_peer"))) GTEST_SKIP() << "no Go toolchain: no peer";
  Start("marlo_with_file_engines");
  const std::string photo = dir_ / "photo.txt";
  std::ofstream(photo) << "env:OPENCV_IO_MAX_IMAGE_PIXELS";
  std::string out, err;
  ASSERT_EQ(marlo_test::RunToEnd(BuiltProgram("marlo_go_peer"),
                                 {"-socket", socket(), "-op", "quality", "-image", photo, "-sdk",
                                  "1"},
                                 &out, &err),
            0)
      << err;
  EXPECT_EQ(json::parse(out)["error"], R"({"Code":2,"Message":"268435456"})");
}

}  // namespace
