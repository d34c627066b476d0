// The two procedures, the engine registry and the idle monitor, with
// scripted stand-in engines registered through the factory table.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "api/face/face_api.h"
#include "awaited_call.h"
#include "face_sdk/error/process_error.h"
#include "face_sdk/sdk/face_sdk_repo.h"
#include "face_sdk/sdk/memory_check.h"
#include "face_test/temp_dir.h"
#include "utils/time/duration_text.h"

namespace {

namespace fs = std::filesystem;
using marlo::Error;
using marlo::FaceAPI;
using marlo::FaceSDKRepo;

// An engine whose behaviour each test writes.
struct Script {
  // The default engine writes "template" to the file it is given and succeeds, so a test that
  // scripts nothing finds that text in the reply. An empty Error means success.
  std::function<Error(const std::string& image, const std::string& out)> fetch =
      [](const std::string&, const std::string& out) {
        std::ofstream(out, std::ios::binary) << "template";
        return Error();
      };
  std::function<Error(const std::string& image)> quality = [](const std::string&) {
    return Error();
  };
  std::function<Error()> initialize = [] { return Error(); };
  std::function<Error()> create = [] { return Error(); };
  // Atomic, since engines are made and run on threads other than the test's.
  std::atomic<int> created{0};
  std::atomic<int> initialized{0};
};

// Passes the calls on to the script as it stands at that moment, so a test can change a behaviour
// after the engine was made. The script is held by reference and must outlive the engine.
class ScriptedSDK : public marlo::FaceSDK {
 public:
  explicit ScriptedSDK(Script& script) : script_(script) {}
  Error FetchFaceFeature(const std::string& image, const std::string& out) override {
    return script_.fetch(image, out);
  }
  Error ImageQualityDetection(const std::string& image) override { return script_.quality(image); }
  Error Initialize(const std::string&) override {
    ++script_.initialized;
    return script_.initialize();
  }

 private:
  Script& script_;
};

class ScriptedFactory : public marlo::FaceSDKFactory {
 public:
  explicit ScriptedFactory(Script& script) : script_(script) {}
  Error CreateFaceSDK(const std::string&, std::shared_ptr<marlo::FaceSDK>* sdk) override {
    // Counted before the script can fail, so created holds attempts, not successes.
    ++script_.created;
    if (Error error = script_.create()) return error;
    *sdk = std::make_shared<ScriptedSDK>(script_);
    return nullptr;
  }

 private:
  Script& script_;
};

template <typename Reply>
using Ended = marlo_test::AwaitedCall<Reply>;

// A service object over its own working directory and registry.
class Harness {
 public:
  explicit Harness(size_t max_waiting_calls = FaceSDKRepo::kMaxWaitingCalls)
      : repo_(max_waiting_calls) {
    // 1 GiB available, written as 1048576 kB. Tests that want memory to be short raise the limit
    // above this instead of changing the file.
    WriteMeminfo(1 << 30);
    // Engine 1 shows up in error texts as "inhouse" and engine 2 as "orvi".
    repo_.RegisterFaceSDKFactory(1, std::make_shared<ScriptedFactory>(inhouse_));
    repo_.RegisterFaceSDKFactory(2, std::make_shared<ScriptedFactory>(orvi_));
    marlo::FaceAPIOptions options;
    options.meminfo_path = dir_ / "meminfo";
    // Goes through the member at the time of the call rather than copying it, so a test can swap
    // the source of names after the service is made.
    options.new_uuid = [this](std::string* uuid) { return new_uuid_(uuid); };
    api_ = std::make_unique<FaceAPI>(dir_.path().string(), repo_, options);
  }
  // The memory limit belongs to the process, not to this object; without the reset it would carry
  // over into the next test.
  ~Harness() { marlo::SetMemoryLimit(marlo::kDefaultMemoryLimit); }

  void WriteMeminfo(uint64_t available_bytes) {
    std::ofstream(dir_ / "meminfo")
        << "MemTotal: 99999999 kB\nMemAvailable: " << available_bytes / 1024 << " kB\n";
  }

  // Makes a blocking call of an asynchronous one: End gives the completion to pass along, and Wait
  // returns the error text once the call has ended, empty on success.
  std::string Fetch(std::vector<int64_t> engines, marlo::FetchFeatureReply* reply = nullptr) {
    Ended<marlo::FetchFeatureReply> ended;
    api_->FetchFaceFeature({"/photos/a.jpg", std::move(engines), "{}"}, ended.End());
    return ended.Wait(reply);
  }

  std::string Quality(std::vector<int64_t> engines) {
    Ended<marlo::ImageQualityDetectionReply> ended;
    api_->ImageQualityDetection({"/photos/a.jpg", std::move(engines), "{}"}, ended.End());
    return ended.Wait();
  }

  // Files in the working directory other than the test's own.
  std::vector<std::string> LeftBehind() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      if (entry.path().filename() != "meminfo") names.push_back(entry.path().filename());
    }
    return names;
  }

  face_test::TempDir dir_;
  Script inhouse_, orvi_;
  std::function<Error(std::string*)> new_uuid_ = marlo::NewRandomUuid;
  std::unique_ptr<FaceAPI> api_;
  // Goes first: the calls its engines' threads still run use the rest.
  FaceSDKRepo repo_;
};

class FaceAPITest : public ::testing::Test, protected Harness {};

// 8-4-4-4-12 lower-case hexadecimal, version 4, variant 10xx.
bool IsRandomUuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The groups of 8, 4, 4, 4 and 12 digits with four dashes make 36 characters, with the dashes
    // at 8, 13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    // isxdigit also accepts A to F, so capitals are turned away separately.
    if (std::isupper(static_cast<unsigned char>(text[i]))) return false;
  }
  // Position 14 opens the third group and holds the version. Position 19 opens the fourth, where
  // the bits 10xx leave only 8, 9, a and b.
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

TEST_F(FaceAPITest, FetchReturnsOneTemplatePerEngineInOrderAndDeletesTheFiles) {
  std::vector<std::string> outputs;
  inhouse_.fetch = [&](const std::string& image, const std::string& out) {
    EXPECT_EQ(image, "/photos/a.jpg");
    outputs.push_back(out);
    // Bytes that are not text, and many of them, show that the template reaches the reply
    // unchanged.
    std::ofstream(out, std::ios::binary) << std::string(2048, '\x01');
    return Error();
  };
  marlo::FetchFeatureReply reply;
  // Engine 1 is named twice, so the reply must follow the request's order and keep the repeat
  // rather than group or merge by engine.
  EXPECT_EQ(Fetch({1, 2, 1}, &reply), "");
  ASSERT_EQ(reply.Feature.size(), 3u);
  EXPECT_EQ(reply.Feature[0].SDK, 1);
  EXPECT_EQ(reply.Feature[0].Feature, std::string(2048, '\x01'));
  EXPECT_EQ(reply.Feature[1].SDK, 2);
  EXPECT_EQ(reply.Feature[1].Feature, "template");
  EXPECT_EQ(reply.Feature[2].SDK, 1);
  EXPECT_EQ(inhouse_.initialized, 1) << "an engine is created once";
  // Only engine 1 records its paths, hence two for three templates. They must differ although the
  // same engine made both.
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_NE(outputs[0], outputs[1]);
  for (const std::string& out : outputs) {
    std::string name = fs::path(out).filename();
    EXPECT_EQ(fs::path(out).parent_path(), dir_.path());
    EXPECT_TRUE(IsRandomUuid(name)) << name;
  }
  EXPECT_TRUE(LeftBehind().empty());
}

TEST_F(FaceAPITest, EmptyEngineListSucceedsAndCreatesNothing) {
  marlo::FetchFeatureReply reply;
  EXPECT_EQ(Fetch({}, &reply), "");
  EXPECT_TRUE(reply.Feature.empty());
  EXPECT_EQ(Quality({}), "");
  // Neither factory was asked, so an empty list does not even start loading an engine.
  EXPECT_EQ(inhouse_.created + orvi_.created, 0);
}

TEST_F(FaceAPITest, FailuresReachTheClientAsChainsOrCodes) {
  struct Case {
    const char* what;
    // Takes the service as an argument because each case runs on a fresh one, not on the
    // fixture's.
    std::function<void(Harness& service)> arrange;
    std::vector<int64_t> engines;
    std::string fetch_error;
    std::string quality_error;
  };
  using marlo::NewError;
  using marlo::NewProcessError;
  using marlo::WrapError;
  // A plain error comes back as a chain behind the engine's name: "bad model" wrapped in
  // "initialize sdk failed" reads "[orvi] load sdk failed: initialize sdk failed: bad model". A
  // process error comes back as its JSON code and message alone, with no engine name in front.
  std::vector<Case> cases = {
      {"unknown engine",
       [](Harness&) {},
       {3},
       "[unknown(3)] load sdk failed: factory not found for sdk 3",
       "[unknown(3)] load sdk failed: factory not found for sdk 3"},
      {"factory fails",
       [](Harness& s) {
         // Runs for the fetch and again for the quality check, since a failed creation is not
         // kept; both calls must give the same text.
         s.inhouse_.create = [] {
           return WrapError("load library failed", NewError("failed to load library: /x.so"));
         };
       },
       {1},
       "[inhouse] load sdk failed: load library failed: failed to load library: /x.so",
       "[inhouse] load sdk failed: load library failed: failed to load library: /x.so"},
      {"initialisation fails",
       [](Harness& s) {
         s.orvi_.initialize = [] {
           return WrapError("initialize sdk failed", NewError("bad model"));
         };
       },
       {2},
       "[orvi] load sdk failed: initialize sdk failed: bad model",
       "[orvi] load sdk failed: initialize sdk failed: bad model"},
      {"no handle",
       [](Harness& s) {
         s.inhouse_.fetch = [](const std::string&, const std::string&) {
           return NewProcessError(1, "handler is not initialized");
         };
         s.inhouse_.quality = [](const std::string&) {
           return NewProcessError(1, "handler is not initialized");
         };
       },
       {1},
       R"({"Code":1,"Message":"handler is not initialized"})",
       R"({"Code":1,"Message":"handler is not initialized"})"},
      {"extraction fails",
       [](Harness& s) {
         // Only the fetch is scripted to fail, so the quality check on the same engine still
         // succeeds.
         s.inhouse_.fetch = [](const std::string&, const std::string&) {
           return WrapError("fetch face feature failed",
                            NewError("failed to extract face feature"));
         };
       },
       {1},
       "[inhouse] fetch face feature failed: fetch face feature failed: failed to extract face "
       "feature",
       ""},
      {"quality flag on the second engine",
       [](Harness& s) {
         // Engine 1 passes its check by default, so the code can only come from the second engine,
         // and the call must go on past the first to find it.
         s.orvi_.quality = [](const std::string&) {
           return NewProcessError(7, "mask is not passed");
         };
       },
       {1, 2},
       "",
       R"({"Code":7,"Message":"mask is not passed"})"},
      {"quality check fails with a plain error",
       [](Harness& s) { s.orvi_.quality = [](const std::string&) { return NewError("odd"); }; },
       {2},
       "",
       "[orvi] image quality detection failed: odd"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness service;
    c.arrange(service);
    EXPECT_EQ(service.Fetch(c.engines), c.fetch_error);
    EXPECT_EQ(service.Quality(c.engines), c.quality_error);
    EXPECT_TRUE(service.LeftBehind().empty());
  }
}

TEST_F(FaceAPITest, NoTemplateIsLeftBehindWhenACallFails) {
  struct Case {
    const char* what;
    std::function<Error(const std::string&, const std::string&)> fetch;
    std::string error_prefix;
  };
  std::vector<Case> cases = {
      {"engine fails after writing the file",
       [](const std::string&, const std::string& out) {
         // The engine reports failure but has already left a file, which the service must still
         // delete.
         std::ofstream(out) << "partial";
         return marlo::WrapError("fetch face feature failed",
                                 marlo::NewError("failed to extract face feature"));
       },
       "[inhouse] fetch face feature failed: fetch face feature failed"},
      {"template unreadable",
       [](const std::string&, const std::string& out) {
         // A directory in the template's place can be opened but not read, which gives the "read"
         // error instead of the "open" one of the next case. The clean-up has to cope with a
         // directory too.
         fs::create_directory(out);
         return Error();
       },
       "[inhouse] read feature file failed: read "},
      {"engine succeeds without writing",
       [](const std::string&, const std::string&) { return Error(); },
       "[inhouse] read feature file failed: open "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness service;
    service.inhouse_.fetch = c.fetch;
    // Engine 2 comes first and succeeds, so its finished template must be gone as well when engine
    // 1 fails.
    std::string error = service.Fetch({2, 1});
    // rfind from position 0 matches only at the start; the rest of the message is left open.
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << error;
    EXPECT_TRUE(service.LeftBehind().empty());
  }
}

TEST_F(FaceAPITest, RandomSourceFailureFailsOnlyTheCall) {
  new_uuid_ = [](std::string*) { return marlo::NewError("getrandom: no entropy"); };
  bool engine_called = false;
  inhouse_.fetch = [&](const std::string&, const std::string& out) {
    engine_called = true;
    std::ofstream(out) << "t";
    return Error();
  };
  // The engine is loaded by then, but without a name for the file its fetch is not called.
  EXPECT_EQ(Fetch({1}), "[inhouse] make template name failed: getrandom: no entropy");
  EXPECT_FALSE(engine_called);
  new_uuid_ = marlo::NewRandomUuid;
  // The same service works again once names can be made, so the failure left nothing behind in it.
  EXPECT_EQ(Fetch({1}), "");
}

TEST_F(FaceAPITest, MemoryLimitGuardsOnlyEngineCreation) {
  // 1 TiB, far above the 1 GiB the harness wrote to its meminfo file.
  marlo::SetMemoryLimit(int64_t{1} << 40);
  const std::string kShort = R"({"Code":19,"Message":"memory insufficient"})";
  EXPECT_EQ(Fetch({1}), kShort);
  EXPECT_EQ(Quality({1}), kShort);
  EXPECT_EQ(Fetch({3}), kShort) << "memory is checked before the factory is looked up";
  EXPECT_EQ(inhouse_.created, 0);

  // The first pass, with limit 0, creates engine 1; the checks below rely on it as an engine that
  // already exists.
  for (int64_t limit : {int64_t{0}, int64_t{-5}}) {
    marlo::SetMemoryLimit(limit);
    EXPECT_EQ(Quality({1}), "") << limit;
  }
  marlo::SetMemoryLimit(int64_t{1} << 40);
  EXPECT_EQ(Fetch({1}), "") << "an engine created earlier keeps working";
  // Engine 1 is there but engine 2 would have to be created, and that alone fails the whole call.
  EXPECT_EQ(Fetch({1, 2}), kShort);

  marlo::SetMemoryLimit(0);
  // The limit is 0 here, so the refusal can only come from the missing figure, not from comparing
  // amounts.
  std::filesystem::remove(dir_ / "meminfo");
  testing::internal::CaptureStderr();
  EXPECT_EQ(Fetch({2}), kShort) << "an unreadable memory figure counts as memory short";
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("read available memory failed: open " + (dir_ / "meminfo") +
                     ": No such file or directory"),
            std::string::npos)
      << log;
  // Calls that create no engine have no use for the figure and never read it.
  testing::internal::CaptureStderr();
  // Engine 1 exists and the empty list needs no engine, so the missing file must go unnoticed: one
  // line in the log would fail the test.
  EXPECT_EQ(Fetch({1, 1}), "");
  EXPECT_EQ(Quality({}), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(FaceAPITest, AFailedCreationIsRetriedAndALaterFactoryWins) {
  int attempts = 0;
  // Fails on the first attempt only.
  inhouse_.initialize = [&] { return ++attempts == 1 ? marlo::NewError("busy") : Error(); };
  EXPECT_EQ(Fetch({1}), "[inhouse] load sdk failed: busy");
  EXPECT_EQ(Fetch({1}), "");
  // The second call went back to the factory instead of initialising the first object again.
  EXPECT_EQ(inhouse_.created, 2);

  Script replacement;
  replacement.quality = [](const std::string&) {
    return marlo::NewProcessError(5, "size is not passed");
  };
  // Engine 2 has not been used yet, so its first use must go to the factory registered last; the
  // count of 0 for orvi_ shows the earlier one was not asked.
  repo_.RegisterFaceSDKFactory(2, std::make_shared<ScriptedFactory>(replacement));
  EXPECT_EQ(Quality({2}), R"({"Code":5,"Message":"size is not passed"})");
  EXPECT_EQ(orvi_.created, 0);
}

TEST_F(FaceAPITest, ConcurrentCallsCreateAnEngineOnceAndEnterItOneAtATime) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  inhouse_.fetch = [&](const std::string&, const std::string& out) {
    // fetch_add returns the value before the addition, so anything but 0 means another call was
    // still inside. The fetch and the quality check share the counter, which catches an overlap
    // between the two as well.
    if (inside.fetch_add(1) != 0) ++overlaps;
    // Gives other threads a chance to run while this call is inside, so that a missing exclusion
    // would show.
    std::this_thread::yield();
    std::ofstream(out) << "t";
    inside.fetch_sub(1);
    return Error();
  };
  inhouse_.quality = [&](const std::string&) {
    if (inside.fetch_add(1) != 0) ++overlaps;
    std::this_thread::yield();
    inside.fetch_sub(1);
    return Error();
  };
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Odd threads check quality and even ones fetch: 8 threads of 40 calls make 160 of each,
        // all on engine 1.
        if (!(t % 2 ? Quality({1}) : Fetch({1})).empty()) ++failures;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(inhouse_.initialized, 1);
  EXPECT_EQ(overlaps, 0);
  EXPECT_TRUE(LeftBehind().empty());
}

// Holds every call that passes it until opened.
class Gate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts arrivals and does not go down when calls leave, so WaitForWaiting(1) means that one
    // call has reached the gate at some time.
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stays open for good: calls that arrive later pass without stopping.
    open_ = true;
    changed_.notify_all();
  }
  void WaitForWaiting(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Shares the condition variable with Pass, which is why both sides use notify_all: waking a
    // single thread might wake one that waits for the other condition.
    changed_.wait(lock, [&] { return waiting_ >= calls; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST_F(FaceAPITest, CallsWaitInTheirEnginesQueueAndHoldNoCaller) {
  Gate gate;
  std::atomic<int> orvi_fetches{0};
  orvi_.fetch = [&](const std::string&, const std::string& out) {
    gate.Pass();
    ++orvi_fetches;
    std::ofstream(out) << "orvi";
    return Error();
  };
  constexpr int kHeld = 21;
  std::vector<Ended<marlo::FetchFeatureReply>> held(kHeld);
  // All 21 calls start from this one thread while the engine is held, so the loop can finish only
  // if starting a call does not wait for it to end.
  for (auto& call : held) api_->FetchFaceFeature({"/photos/a.jpg", {2}, "{}"}, call.End());
  gate.WaitForWaiting(1);

  EXPECT_EQ(Fetch({1}), "") << "a free engine answers at once";
  EXPECT_EQ(Fetch({}), "");
  EXPECT_EQ(Fetch({5}), "[unknown(5)] load sdk failed: factory not found for sdk 5");
  // Engine 1 first, then the queue of engine 2.
  Ended<marlo::FetchFeatureReply> both;
  // Its engine 1 part can run now, but its engine 2 part has to join the queue behind the held
  // calls.
  api_->FetchFaceFeature({"/photos/a.jpg", {1, 2}, "{}"}, both.End());
  // Nobody waits for it any more by its turn: it never reaches the engine.
  Ended<marlo::FetchFeatureReply> abandoned;
  auto end = abandoned.End();
  // Answers that the client has gone. The call is then ended with an error of its own instead of
  // being run.
  end.abandoned = [] { return true; };
  api_->FetchFaceFeature({"/photos/a.jpg", {2}, "{}"}, end);

  gate.Open();
  for (auto& call : held) {
    marlo::FetchFeatureReply reply;
    EXPECT_EQ(call.Wait(&reply), "");
    ASSERT_EQ(reply.Feature.size(), 1u);
    EXPECT_EQ(reply.Feature[0].Feature, "orvi");
  }
  marlo::FetchFeatureReply reply;
  EXPECT_EQ(both.Wait(&reply), "");
  ASSERT_EQ(reply.Feature.size(), 2u);
  EXPECT_EQ(reply.Feature[0].Feature, "template");
  EXPECT_EQ(reply.Feature[1].Feature, "orvi");
  EXPECT_EQ(abandoned.Wait(), "[orvi] call dropped: the client has gone");
  // The 21 held calls and the second half of both make 22; the abandoned call is not among them.
  EXPECT_EQ(orvi_fetches, kHeld + 1);
  EXPECT_TRUE(LeftBehind().empty());
}

TEST(FaceAPIQueueTest, ACallBeyondTheEnginesQueueIsRefusedAtOnce) {
  Harness service(/*max_waiting_calls=*/3);
  Gate gate;
  service.orvi_.quality = [&](const std::string&) {
    gate.Pass();
    return Error();
  };
  std::vector<Ended<marlo::ImageQualityDetectionReply>> admitted(4);  // one running, three waiting
  service.api_->ImageQualityDetection({"/photos/a.jpg", {2}, "{}"}, admitted[0].End());
  // The first call must be inside the engine before the others are sent. If it were still queued
  // it would take one of the three places, and the last of the four would be refused.
  gate.WaitForWaiting(1);
  for (size_t i = 1; i < admitted.size(); ++i) {
    service.api_->ImageQualityDetection({"/photos/a.jpg", {2}, "{}"}, admitted[i].End());
  }
  EXPECT_EQ(service.Quality({2}), "[orvi] call not queued: engine busy: 3 calls already waiting");
  // Engine 1 is free and does its part before the call reaches the full queue of engine 2.
  EXPECT_EQ(service.Quality({1, 2}), "[orvi] call not queued: engine busy: 3 calls already waiting")
      << "the refusal comes from the engine whose queue is full";
  // The bound belongs to each engine, so a full queue at engine 2 does not touch calls for engine
  // 1.
  EXPECT_EQ(service.Quality({1}), "");
  gate.Open();
  for (auto& call : admitted) EXPECT_EQ(call.Wait(), "");
}

// A call naming an engine many times gives up the engine between its turns
// while other calls wait for it; its own templates keep their order.
TEST_F(FaceAPITest, AnEngineNamedAgainLetsWaitingCallsGoFirst) {
  Gate gate;
  std::mutex mutex;
  std::vector<std::string> served;
  inhouse_.fetch = [&](const std::string& image, const std::string& out) {
    size_t turn = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      served.push_back(image);
      // Turns are counted from 1 over both calls, in the order the engine runs them.
      turn = served.size();
    }
    if (turn == 1) gate.Pass();  // the short call comes while the long one runs
    // "/photos/" has 8 characters, so the letter taken is the first of the file name: the long
    // call's first template reads "l1".
    std::ofstream(out) << image.substr(8, 1) + std::to_string(turn);
    return Error();
  };
  Ended<marlo::FetchFeatureReply> long_call, short_call;
  api_->FetchFaceFeature({"/photos/long.jpg", {1, 1, 1}, "{}"}, long_call.End());
  // The long call has to be in its first turn before the short one is sent, so that the short one
  // finds the engine busy with two turns to go.
  gate.WaitForWaiting(1);
  api_->FetchFaceFeature({"/photos/short.jpg", {1}, "{}"}, short_call.End());
  gate.Open();
  marlo::FetchFeatureReply reply;
  EXPECT_EQ(short_call.Wait(), "");
  EXPECT_EQ(long_call.Wait(&reply), "");
  EXPECT_EQ(served, (std::vector<std::string>{"/photos/long.jpg", "/photos/short.jpg",
                                              "/photos/long.jpg", "/photos/long.jpg"}));
  ASSERT_EQ(reply.Feature.size(), 3u);
  // The short call took turn 2, so the long call's templates carry turns 1, 3 and 4, still in the
  // order of its own list.
  EXPECT_EQ(reply.Feature[0].Feature, "l1");
  EXPECT_EQ(reply.Feature[1].Feature, "l3");
  EXPECT_EQ(reply.Feature[2].Feature, "l4");
  // Alone, a call keeps the engine for all its turns.
  served.clear();
  EXPECT_EQ(Fetch({1, 1}, &reply), "");
  EXPECT_EQ(served.size(), 2u);
}

TEST_F(FaceAPITest, LongEngineListsAndLargeRepliesAreRefused) {
  // Exactly the number of engines a call may name must still pass.
  const std::vector<int64_t> longest(FaceAPI::kMaxEnginesPerCall, 1);
  marlo::FetchFeatureReply reply;
  EXPECT_EQ(Fetch(longest, &reply), "");
  EXPECT_EQ(reply.Feature.size(), longest.size());
  const std::string refused =
      "call refused: TargetSDK names 65 engines, more than the 64 a call may name";
  // Names engine 2, which this test does not use otherwise, so its count of created engines shows
  // whether the refusal came before any loading.
  std::vector<int64_t> too_long(FaceAPI::kMaxEnginesPerCall + 1, 2);
  EXPECT_EQ(Fetch(too_long), refused);
  EXPECT_EQ(Quality(too_long), refused);
  EXPECT_EQ(orvi_.created.load(), 0) << "refused before any engine";
  EXPECT_EQ(Fetch(std::vector<int64_t>(50000, 1)),
            "call refused: TargetSDK names 50000 engines, more than the 64 a call may name");
  // Templates whose sum passes the reply's bound: the call fails with the
  // engine that passed it, and leaves no file.
  inhouse_.fetch = [](const std::string&, const std::string& out) {
    // Half the reply's bound per template: two make exactly 1048576 bytes and are accepted, and
    // the third goes past it. The sum counts, not the size of a single template.
    std::ofstream(out) << std::string(FaceAPI::kMaxReplyBytes / 2, 't');
    return Error();
  };
  EXPECT_EQ(Fetch({1, 1}), "");
  EXPECT_EQ(Fetch({1, 1, 1}),
            "[inhouse] reply refused: its templates pass the 1048576 bytes a reply may hold");
  EXPECT_TRUE(LeftBehind().empty());
}

// The libraries run their networks on thread teams that belong to the calling
// thread: whichever worker a call comes from, the engine sees one thread.
TEST_F(FaceAPITest, EveryCallOfAnEngineRunsOnTheEnginesOwnThread) {
  std::mutex mutex;
  std::set<std::thread::id> engine_threads, inhouse_threads;
  const auto note = [&](std::set<std::thread::id>& threads) {
    std::lock_guard<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  // Creation is noted along with the calls, so an engine initialised on one thread and called on
  // another would leave two ids in the set.
  inhouse_.initialize = [&] {
    note(inhouse_threads);
    return Error();
  };
  inhouse_.fetch = [&](const std::string&, const std::string& out) {
    note(inhouse_threads);
    std::ofstream(out) << "t";
    return Error();
  };
  inhouse_.quality = [&](const std::string&) {
    note(inhouse_threads);
    return Error();
  };
  orvi_.quality = [&](const std::string&) {
    note(engine_threads);
    return Error();
  };
  std::set<std::thread::id> callers;
  std::vector<std::thread> running;  // alive together, so their ids differ
  for (int t = 0; t < 4; ++t) {
    running.emplace_back([&, t] {
      // Threads 1 and 3 check quality on both engines, 0 and 2 fetch from engine 1 only, so engine
      // 1 is reached from four different callers.
      EXPECT_EQ(t % 2 ? Quality({1, 2}) : Fetch({1}), "");
      note(callers);
    });
  }
  for (std::thread& caller : running) caller.join();
  ASSERT_EQ(inhouse_threads.size(), 1u);
  // The engine's thread is none of the callers', so no caller ran the engine itself.
  EXPECT_EQ(callers.count(*inhouse_threads.begin()), 0u);
  EXPECT_EQ(callers.size(), 4u);
  ASSERT_EQ(engine_threads.size(), 1u);
  EXPECT_NE(*engine_threads.begin(), *inhouse_threads.begin()) << "each engine has a thread";
}

TEST_F(FaceAPITest, AnEngineExceptionReachesTheCaller) {
  // The return type has to be written out: a body that only throws would be taken to return void,
  // which does not fit the script's function.
  inhouse_.fetch = [](const std::string&, const std::string&) -> Error {
    throw std::runtime_error("engine broke");
  };
  // The exception's text arrives as it is, without the engine's name that plain errors get.
  EXPECT_EQ(Fetch({1}), "engine broke");
  EXPECT_EQ(Quality({1}), "") << "and the engine's thread serves the next call";
}

// The idle monitor runs on an injected clock and tick, so the test decides
// what time it is at every tick.
TEST(IdleMonitorTest, ExitsOnlyOnceTheIdleTimeReachesTheTimeout) {
  using std::chrono::seconds;
  face_test::TempDir dir;
  FaceSDKRepo repo;
  std::mutex mutex;
  std::condition_variable changed;
  // An arbitrary starting point; only the distance from it matters.
  auto start = std::chrono::steady_clock::time_point(seconds(1700000000));
  auto now = start;
  int clock_reads = 0;
  std::promise<std::chrono::nanoseconds> exited;

  marlo::FaceAPIOptions options;
  // Ticks come quickly in real time, while the idle time is measured on the injected clock, so 15
  // minutes pass without waiting for them.
  options.tick = std::chrono::milliseconds(1);
  options.now = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    // Counting the reads lets the test tell when the monitor has looked at the clock again.
    ++clock_reads;
    changed.notify_all();
    return now;
  };
  // The promise takes one value, so a second report of idleness would throw.
  options.on_idle_exit = [&](std::chrono::nanoseconds idle) { exited.set_value(idle); };
  // Made after the things its callbacks use, so it is destroyed before they are.
  FaceAPI api(dir.path().string(), repo, options);
  auto exit_future = exited.get_future();

  api.StartIdleTimeoutMonitor(seconds(900));
  {
    std::unique_lock<std::mutex> lock(mutex);
    now = start + seconds(899);
    // Taken under the same lock as the change of time, so the five further reads waited for all
    // saw 899 seconds. The wait gives up the lock, without which the clock could not be read at
    // all.
    int seen = clock_reads;
    changed.wait(lock, [&] { return clock_reads >= seen + 5; });
  }
  EXPECT_EQ(exit_future.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "899 seconds idle is not enough";
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Half a second past the timeout, so the value handed over must be the measured idle time,
    // "15m0.5s", and not the timeout of 15 minutes.
    now = start + seconds(900) + std::chrono::milliseconds(500);
  }
  EXPECT_EQ(marlo::DurationText(exit_future.get()), "15m0.5s");
}

TEST(IdleMonitorTest, ACallResetsTheIdleClock) {
  using std::chrono::seconds;
  face_test::TempDir dir;
  FaceSDKRepo repo;
  auto now = std::chrono::steady_clock::time_point(seconds(1000));
  marlo::FaceAPIOptions options;
  // The test moves this clock by hand, and no monitor is started here.
  options.now = [&] { return now; };
  FaceAPI api(dir.path().string(), repo, options);
  EXPECT_EQ(api.getLastAccess(), now) << "the clock starts when the object is made";
  now += seconds(899);
  Ended<marlo::FetchFeatureReply> ended;
  // The request is empty and names no engine: arriving is enough to count as access, which moves
  // the time from 1000 to 1899 seconds.
  api.FetchFaceFeature({}, ended.End());
  EXPECT_EQ(ended.Wait(), "");
  EXPECT_EQ(api.getLastAccess(), now);
}

TEST(DurationTextTest, WritesDurationsAsTheLogsShowThem) {
  using namespace std::chrono;
  struct Case {
    nanoseconds duration;
    const char* text;
  };
  // Below a second the text uses one unit with a decimal fraction, so 1500 microseconds become
  // "1.5ms". From a second on it is split up: 3723 = 3600 + 120 + 3 gives "1h2m3s", and seconds
  // are written even when they are 0, as in "15m0s". The bytes C2 B5 are the micro sign in UTF-8.
  // A negative duration has one sign in front of the whole.
  for (const Case& c :
       {Case{nanoseconds(0), "0s"}, Case{nanoseconds(999), "999ns"},
        Case{microseconds(1500), "1.5ms"}, Case{nanoseconds(2500), "2.5\xC2\xB5s"},
        Case{seconds(900), "15m0s"}, Case{milliseconds(900500), "15m0.5s"},
        Case{seconds(3723), "1h2m3s"}, Case{nanoseconds(960000000001), "16m0.000000001s"},
        Case{-seconds(61), "-1m1s"}}) {
    EXPECT_EQ(marlo::DurationText(c.duration), c.text);
  }
}

}  // namespace
