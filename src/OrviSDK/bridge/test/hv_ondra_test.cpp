/*
 * Checks how the engine library is found and loaded, and how an HVOndra brings its engine up and
 * down. HVOndraLib turns a folder and a file name into an open handle, and HVOndra creates its
 * engine through that loader. Initialization waits for the first probe or device count query, and
 * Finalize runs at destruction only if it succeeded. Some tests use the real library, while the
 * FakeOndraTest ones set result codes and read call counters through script_.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "HVOndra.h"
#include "HVOndraLib.h"
#include "OndraHelper.h"
#include "face_test/build_dir.h"
#include "ondra_bridge_util.h"

namespace {

using orvi_test::FakeOndraDir;
using orvi_test::FakeOndraTest;
using orvi_test::RealOndraBundle;

TEST(HVOndraLibTest, BuildsThePathFromTheFolder) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  RealOndraBundle bundle;
  for (const std::string& dir : {bundle.path(), bundle.path() + "/"}) {
    SCOPED_TRACE(dir);
    HVOndraLib loader(dir);
    void* handle = loader.Load("libondra.so");
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(loader.Load("libsomethingelse.so"), handle);  // the open handle, whatever the name
    EXPECT_NE(loader.Symbol("CreateOndraEngine"), nullptr);
    // A null name closes the library, after which handle() is null too.
    EXPECT_EQ(loader.Load(nullptr), nullptr);
    EXPECT_EQ(loader.handle(), nullptr);
  }
  // A folder that does not end in a slash gets one; the file is not looked for beside it.
  HVOndraLib sibling(bundle.path() + "x");
  EXPECT_EQ(sibling.Load("libondra.so"), nullptr);
  // A failed load leaves the last error at 0, so the null handle is the only sign of it here.
  EXPECT_EQ(sibling.OndraGetLastError(), 0);
}

TEST(HVOndraLibTest, EmptyFolderLeavesTheSearchToTheLoader) {
  HVOndraLib loader("");
  EXPECT_EQ(loader.Load(nullptr), nullptr);  // closing a closed loader does nothing
  EXPECT_EQ(loader.handle(), nullptr);
  // Found by the bare name only: "/libc.so.6" would not be.
  EXPECT_NE(loader.Load("libc.so.6"), nullptr);
}

TEST(HVOndraTest, RealEngineProbesTheModelFolder) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  RealOndraBundle bundle;
  auto ondra = bundle.NewOndra();
  ASSERT_NE(ondra->engine, nullptr);
  EXPECT_FALSE(ondra->initialized);
  HVF::HVFConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;
  config.targetDevice = HVF::TARGET_DEVICE_CPU;
  face_test::TempDir empty;
  // Initialization succeeds and only the probe fails, which is why the engine counts as
  // initialized afterwards. The next probe shows that the same object can still be used with a
  // good folder.
  EXPECT_EQ(ondra->ProbeInferenceEngine(&config, (empty.path().string() + "/").c_str()), 19);
  EXPECT_TRUE(ondra->initialized);
  EXPECT_EQ(ondra->loader->OndraGetLastError(), 19);
  EXPECT_EQ(ondra->ProbeInferenceEngine(&config, orvi_test::OndraFixtureModels().c_str()), 0);
  uint32_t count = 0;
  EXPECT_FALSE(ondra->QueryOpenvinoVpuCount(HVF::TARGET_DEVICE_VPU, &count));
}

// Without an engine, each call must return its failure value instead of reaching through the null
// pointer. A null HVOndra gives 3, distinct from the 16 for one that has no engine.
TEST(HVOndraTest, ExportMissingOrRefusedLeavesNoEngine) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  for (const char* variant : {"fake_ondra_no_create", "fake_ondra_refuse"}) {
    SCOPED_TRACE(variant);
    auto ondra = std::make_shared<HVOndra>(std::make_shared<HVOndraLib>(FakeOndraDir(variant)));
    EXPECT_EQ(ondra->engine, nullptr);
    HVF::HVFConfig config{};
    EXPECT_EQ(ondra->ProbeInferenceEngine(&config, "/"), 16);
    uint32_t count = 0;
    EXPECT_FALSE(ondra->QueryOpenvinoVpuCount(HVF::TARGET_DEVICE_VPU, &count));
    EXPECT_EQ(OndraHelper::InitializeEngine(ondra.get()), 16);
  }
  EXPECT_EQ(OndraHelper::InitializeEngine(nullptr), 3);
  // No library at all.
  HVOndra nothing(std::make_shared<HVOndraLib>("/nonexistent"));
  EXPECT_EQ(nothing.engine, nullptr);
}

TEST_F(FakeOndraTest, InitializesOnceAndFinalizesOnlyWhenInitialized) {
  {
    auto ondra = NewOndra();
    ASSERT_NE(ondra->engine, nullptr);
    HVF::HVFConfig config{};
    EXPECT_EQ(ondra->ProbeInferenceEngine(&config, "/"), 0);
    uint32_t count = 0;
    EXPECT_TRUE(ondra->QueryOpenvinoVpuCount(HVF::TARGET_DEVICE_VPU, &count));
    EXPECT_EQ(count, 2u);
    // The probe and the query share one Initialize call.
    EXPECT_EQ(script_->initialize_calls, 1);
  }
  // The block above ends the only owner, so its destructor has run by the time the counter is
  // read.
  EXPECT_EQ(script_->finalize_calls, 1);

  { auto never_used = NewOndra(); }
  EXPECT_EQ(script_->initialize_calls, 1);
  EXPECT_EQ(script_->finalize_calls, 1);  // released without Finalize
}

TEST_F(FakeOndraTest, RefusedInitializeIsPassedOnAndTriedAgain) {
  script_->initialize_code = 19;
  auto ondra = NewOndra();
  HVF::HVFConfig config{};
  EXPECT_EQ(ondra->ProbeInferenceEngine(&config, "/"), 19);
  EXPECT_FALSE(ondra->initialized);
  uint32_t count = 0;
  EXPECT_FALSE(ondra->QueryOpenvinoVpuCount(HVF::TARGET_DEVICE_VPU, &count));
  script_->initialize_code = 0;
  script_->probe_code = 17;
  EXPECT_EQ(ondra->ProbeInferenceEngine(&config, "/"), 17);
  EXPECT_TRUE(ondra->initialized);
  // The refused probe, the refused query and the second probe each called Initialize, since a
  // refusal is not remembered.
  EXPECT_EQ(script_->initialize_calls, 3);
  // The last error differs from the 17 returned above, so the probe passes on its own call's
  // result rather than this value.
  EXPECT_EQ(ondra->loader->OndraGetLastError(), 20);
}

}  // namespace
