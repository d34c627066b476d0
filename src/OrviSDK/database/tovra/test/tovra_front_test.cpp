/*
 * Drives the engine from creation to release: version check, seeker creation with defaults,
 * refusals and replacement, code conversion and worker threads. Log text goes to stdout, so tests
 * that check it start the capture before the call. Worker lifetime is measured from outside, by
 * comparing the process's thread count with one taken beforehand. Seeker settings are read back
 * through the peer class.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "face_test/refused_threads.h"
#include "seeker_test_support.h"
#include "tovra/logger.h"

namespace halvex {
namespace tovra {
namespace {

// Linux shows one directory per live thread under /proc/self/task. Names starting with a dot are
// skipped, so "." and ".." add nothing; the answer is 0 when the directory cannot be opened.
int ThreadCount() {
  int threads = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) threads += entry->d_name[0] != '.';
    closedir(dir);
  }
  return threads;
}

TEST(TovraFrontTest, CreateTovraRefusesANullOut) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(CreateTovra(nullptr), E_HALVEX_POINTER);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[ERROR][tovra][CreateTovra:262] psp_tovra is null and return E_HALVEX_POINTER.\n");
}

TEST(TovraFrontTest, EngineReleaseJoinsItsFourWorkers) {
  const int before = ThreadCount();
  {
    SpTovra engine = MakeEngine();
    EXPECT_EQ(ThreadCount(), before + 4);
    SpSeeker seeker = MakeSeeker(engine, SeekerParams(4));
    // The seeker holds its own share of the task force, so giving up the engine's share stops no
    // worker. All four end at the closing brace, when the seeker goes.
    engine.Release();
    EXPECT_EQ(ThreadCount(), before + 4) << "the seeker keeps the task force";
  }
  EXPECT_EQ(ThreadCount(), before);
}

TEST(TovraFrontTest, AWorkerThatCannotStartFailsTheEngineWithoutEndingTheProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hold a process to a thread quota";
  // Runs in a child process so that the thread quota does not touch the other tests. The returned
  // text names the step that went wrong, and the empty text at the end means none did.
  face_test::ExpectInChildProcess([]() -> std::string {
    testing::internal::CaptureStdout();
    SpTovra engine;
    {
      // Two of the four workers start; the third is refused.
      face_test::ThreadQuota quota(2);
      if (!quota.active()) return "no thread quota";
      if (!HalvexFailed(CreateTovra(&engine))) return "created with two workers of four";
    }
    // Counted anew after the quota's scope has ended, so only the four workers of the second
    // attempt make the difference.
    const int threads = ThreadCount();
    if (HalvexFailed(CreateTovra(&engine))) return "not created once threads may start";
    if (ThreadCount() != threads + 4) return "not four workers";
    const std::string output = testing::internal::GetCapturedStdout();
    if (output.find("[ERROR][tovra][CreateTovra:264]") == std::string::npos) return output;
    return "";
  });
}

TEST(TovraFrontTest, CheckVersionAcceptsOnlyOnePointZero) {
  SpTovra engine = MakeEngine();
  struct Case {
    uint32_t major, minor;
    Result expected;
    const char* output;
  };
  const Case cases[] = {
      {1, 0, S_HALVEX_OK, ""},
      {1, 1, E_HALVEX_FAIL,
       "[ERROR][tovra][CheckVersion:68] Required version 1.1 is not compatible with this library "
       "which is 1.0\n"},
      {2, 0, E_HALVEX_FAIL,
       "[ERROR][tovra][CheckVersion:68] Required version 2.0 is not compatible with this library "
       "which is 1.0\n"},
  };
  // Copied per case because CheckVersion takes non-const references, which cannot bind to members
  // of a const Case.
  for (Case c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine->CheckVersion(c.major, c.minor), c.expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.output);
  }
}

TEST(TovraFrontTest, CreateWithOnlyTheDimensionTakesTheDefaults) {
  SpTovra engine = MakeEngine();
  Dict params;
  params.Set(kUInt32Dimension, Any(uint32_t{8}));
  SpSeeker seeker = MakeSeeker(engine, params);
  ASSERT_TRUE(seeker);
  FastHnswSeekerPeer peer(seeker.Get());
  EXPECT_EQ(peer.M(), 72u);
  EXPECT_EQ(peer.EfConstruction(), 200u);
  EXPECT_EQ(peer.EfSearch(), 300u);
  EXPECT_EQ(peer.MinElements(), 0u);
  EXPECT_EQ(peer.ProfileLevel(), 0u);
  EXPECT_EQ(peer.Index(), nullptr);
}

TEST(TovraFrontTest, CreateRefusalsLeaveTheSlotAlone) {
  SpTovra engine = MakeEngine();
  SpSeeker seeker = MakeSeeker(engine, SeekerParams(4));
  Seeker* const original = seeker.Get();

  // 16 is an ordinary value here; only its 64-bit type is wrong. The cast compares types and
  // converts nothing, so the next two dictionaries fail in the same way.
  Dict wrong_m = SeekerParams(4);
  wrong_m.Set(kUInt32HnswM, Any(uint64_t{16}));
  Dict wrong_path = SeekerParams(4);
  wrong_path.Set(kStringTempFileCachePath, Any(std::string("/tmp")));
  Dict wrong_min = SeekerParams(4);
  wrong_min.Set(kSizeTypeMinElementSize, Any(uint32_t{5}));
  struct Case {
    const char* what;
    String type;
    Any slot;
    Dict params;
    Result expected;
    const char* output;  // null: not compared (exception texts name mangled types)
  };
  // The type name is checked before the dimension, and both before any cast, which is why the
  // first two cases return their own codes and the other four end as E_HALVEX_UNEXPECTED from a
  // caught exception.
  const Case cases[] = {
      {"half seeker", kSpFastHalfHnswSeeker, Any(&seeker), SeekerParams(4), E_HALVEX_INVALIDARG,
       ""},
      {"no dimension", kSpFastHnswSeeker, Any(&seeker), Dict(), E_HALVEX_FAIL,
       "[ERROR][tovra][Create:132] param.HasKey(UINT32_DIMENSION) is false and return "
       "E_HALVEX_FAIL.\n"},
      {"M as a 64-bit value", kSpFastHnswSeeker, Any(&seeker), wrong_m, E_HALVEX_UNEXPECTED,
       nullptr},
      {"path as a std::string", kSpFastHnswSeeker, Any(&seeker), wrong_path, E_HALVEX_UNEXPECTED,
       nullptr},
      {"minimum size as 32 bits", kSpFastHnswSeeker, Any(&seeker), wrong_min, E_HALVEX_UNEXPECTED,
       nullptr},
      {"slot of another type", kSpFastHnswSeeker, Any(42), SeekerParams(4), E_HALVEX_UNEXPECTED,
       nullptr},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(engine->Create(c.type, c.slot, c.params), c.expected) << c.what;
    const std::string output = testing::internal::GetCapturedStdout();
    if (c.output != nullptr) {
      EXPECT_EQ(output, c.output) << c.what;
    } else {
      EXPECT_NE(output.find("[ERROR][core][PrintStackTrace:67] An exception has been occurred as "
                            "follows:\nFailed to cast to <"),
                std::string::npos)
          << c.what << ": " << output;
    }
    EXPECT_EQ(seeker.Get(), original) << c.what;
  }
}

TEST(TovraFrontTest, CreateReplacesTheSeekerInTheSlot) {
  SpTovra engine = MakeEngine();
  SpSeeker seeker = MakeSeeker(engine, SeekerParams(4));
  // A second share keeps the first seeker alive past the replacement. Its count goes from 2 to 1
  // when the slot lets go, and since both seekers exist at once their addresses must differ.
  SpSeeker kept = seeker;
  Dict params = SeekerParams(4);
  params.Set(kBoolTempFileCache, Any(true));
  params.Set(kStringTempFileCachePath, Any(String("/tmp")));
  params.Set(kSizeTypeMinElementSize, Any(uint64_t{7}));
  params.Set(kUInt32HnswProfileLevel, Any(uint32_t{1}));
  EXPECT_EQ(engine->Create(kSpFastHnswSeeker, Any(&seeker), params), S_HALVEX_OK);
  EXPECT_NE(seeker.Get(), kept.Get());
  EXPECT_EQ(kept.UseCount(), 1);
  FastHnswSeekerPeer peer(seeker.Get());
  EXPECT_EQ(peer.MinElements(), 7u);
  EXPECT_EQ(peer.ProfileLevel(), 1u);
}

TEST(TovraFrontTest, ResultCodesConvertToSdkCodes) {
  const std::pair<Result, int> cases[] = {
      {S_HALVEX_OK, 0},        {S_TOVRA_INDEX_BUILT, 0},   {E_HALVEX_INVALIDARG, -4},
      {E_HALVEX_NOTIMPL, -3},  {E_HALVEX_OUTOFMEMORY, -2}, {E_HALVEX_OUTOFRANGE, -5},
      {E_TOVRA_NOTFOUND, -10}, {E_HALVEX_FAIL, -1},        {E_HALVEX_UNEXPECTED, -1},
  };
  // Success codes have the top bit clear, so 0x68800A01 is positive and gives 0. E_HALVEX_FAIL and
  // E_HALVEX_UNEXPECTED have no case of their own and both give -1.
  for (const auto& c : cases) EXPECT_EQ(HVToFRResult(c.first), c.second) << std::hex << c.first;
}

TEST(TovraFrontTest, TaskForceWorkersSurviveThrowingTasks) {
  testing::internal::CaptureStdout();
  {
    // Destroyed at the end of the block, before the output is read, so both messages must be
    // written by then. The second task throws an int, which no handler for std::exception catches.
    TaskForce force;
    force.Push([]() -> Result { throw std::runtime_error("task failed"); });
    force.Push([]() -> Result { throw 5; });
  }
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("[ERROR][tovra][Execute:124] task failed\n"), std::string::npos);
  EXPECT_NE(output.find("[ERROR][tovra][Execute:128] An unknown exception has been thrown.\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tovra
}  // namespace halvex
