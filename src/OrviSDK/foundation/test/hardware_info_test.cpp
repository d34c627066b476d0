#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "HardwareInfo.h"
#include "NVCUDALib.h"
#include "NVMemoryManager.h"
#include "face_test/build_dir.h"
#include "face_test/temp_dir.h"
#include "orvi_test_util.h"

namespace {

// Points HardwareInfo at a processor list written by the test.
class CpuInfoFixture {
 public:
  explicit CpuInfoFixture(const std::string& text) : path_(dir_ / "cpuinfo") {
    orvi_test::WriteText(path_, text);
    HardwareInfo::SetCpuInfoPathForTesting(path_.c_str());
  }
  // The destructor body runs before the members are destroyed, so the override is gone before the
  // path string and its directory are.
  ~CpuInfoFixture() { HardwareInfo::SetCpuInfoPathForTesting(nullptr); }

 private:
  // Must stay declared ahead of path_, which is initialised from it.
  face_test::TempDir dir_;
  std::string path_;
};

// Both processor records state 4 cores, so an answer of 4 shows that the figure is taken once and
// not summed to 8.
const char kX86CpuInfo[] =
    "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 2.00GHz\n"
    "cpu cores\t: 4\n\nprocessor\t: 1\nmodel name\t: Test CPU @ 2.00GHz\ncpu cores\t: 4\n";
const char kArmCpuInfo[] =
    "processor\t: 0\nBogoMIPS\t: 48.00\nCPU implementer\t: 0x41\n\n"
    "processor\t: 1\nBogoMIPS\t: 48.00\n";

TEST(HardwareInfoTest, ProcessorList) {
  {
    CpuInfoFixture cpuinfo(kX86CpuInfo);
    EXPECT_EQ(HardwareInfo::NumberOfProcessors(), 2u);
    // The whole line comes back, tab and newline included, and once although the list holds it
    // twice.
    EXPECT_EQ(HardwareInfo::getCPUType(), "model name\t: Test CPU @ 2.00GHz\n");
    // sscanf's blank matches the tab before the colon.
    EXPECT_EQ(HardwareInfo::NumberOfPhysicalCores(), 4);
  }
  {
    CpuInfoFixture cpuinfo(kArmCpuInfo);
    EXPECT_EQ(HardwareInfo::NumberOfProcessors(), 2u);
    // The ARM list has neither a model name nor a core count line, which gives an empty string and
    // 0.
    EXPECT_EQ(HardwareInfo::getCPUType(), "");
    EXPECT_EQ(HardwareInfo::NumberOfPhysicalCores(), 0);
  }
  {
    // Past 2048 bytes the core count falls back to 0 even though the list states it, while
    // counting processors still works.
    std::string long_list;
    while (long_list.size() <= 2048) long_list += kX86CpuInfo;
    CpuInfoFixture cpuinfo(long_list);
    EXPECT_EQ(HardwareInfo::NumberOfPhysicalCores(), 0);
    EXPECT_GT(HardwareInfo::NumberOfProcessors(), 2u);
  }
  {
    // A line longer than 127 characters is counted in pieces; only the first begins the word.
    CpuInfoFixture cpuinfo("processor" + std::string(300, 'x') + "\n");
    // The line has 9 + 300 + 1 = 310 characters, read as 127, 127 and 56; the last two pieces
    // start with x and add nothing.
    EXPECT_EQ(HardwareInfo::NumberOfProcessors(), 1u);
  }
  // A list that can't be opened gives zeros and an empty string.
  HardwareInfo::SetCpuInfoPathForTesting("/nonexistent/cpuinfo");
  EXPECT_EQ(HardwareInfo::NumberOfProcessors(), 0u);
  EXPECT_EQ(HardwareInfo::NumberOfPhysicalCores(), 0);
  EXPECT_EQ(HardwareInfo::getCPUType(), "");
  HardwareInfo::SetCpuInfoPathForTesting(nullptr);
}

TEST(HardwareInfoTest, MachineFacts) {
  EXPECT_GT(HardwareInfo::GetRamSize(), 0u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(HardwareInfo::getOSVersion().rfind("sysname=Linux, release=", 0), 0u);
  EXPECT_NE(HardwareInfo::getOSVersion().find(", machine="), std::string::npos);
  EXPECT_EQ(HardwareInfo::getProductVersion(true), "6.17.13");
  EXPECT_EQ(HardwareInfo::getProductVersion(false), "6.17.13");
}

TEST(CudaWithoutDriverTest, EverythingAnswersNeutrally) {
  orvi_test::ScopedEnv loading("CUDA_MODULE_LOADING", std::nullopt);
  EXPECT_EQ(HardwareInfo::getGPUVersion(), "");
  // The GPU query leaves this variable set in the process environment.
  ASSERT_NE(std::getenv("CUDA_MODULE_LOADING"), nullptr);
  EXPECT_STREQ(std::getenv("CUDA_MODULE_LOADING"), "LAZY");
  NVCUDALib cuda;
  EXPECT_EQ(cuda.Load(), nullptr);
  EXPECT_EQ(cuda.GetCudaDeviceCount(), 0);
  EXPECT_FALSE(cuda.IsCudaSupported(11, 3));
  uint64_t free_bytes = 0, total_bytes = 0;
  EXPECT_FALSE(cuda.GetDeviceMemInfo(0, &free_bytes, &total_bytes));
  NVMemoryManager memory;
  EXPECT_EQ(memory.Allocate(64), nullptr);
}

// Loads the tests' stand-in driver under its library name for the length of each test.
class FakeCudaDriverTest : public testing::Test {
 protected:
  void SetUp() override {
    FACE_SKIP_WITHOUT_BUILD_DIR();
    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails this
    // assertion and not a later call.
    driver_ = ::dlopen((face_test::BuildDir() / "tests/fake_cuda/libcuda.so").c_str(), RTLD_NOW);
    ASSERT_NE(driver_, nullptr) << ::dlerror();
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed or skipped, so the handle may still be
    // null.
    if (driver_ != nullptr) ::dlclose(driver_);
  }

  int LiveBlocks() {
    auto live = reinterpret_cast<int (*)()>(::dlsym(driver_, "FakeCudaLiveBlocks"));
    // -1 matches no expected count, so a missing symbol fails the test.
    return live != nullptr ? live() : -1;
  }

  void* driver_ = nullptr;
};

TEST_F(FakeCudaDriverTest, SupportByDriverVersionAndCapability) {
  struct Case {
    const char* version;
    const char* capabilities;
    int major;
    int minor;
    bool supported;
  };
  // CUDA encodes a version as major * 1000 + minor * 10, so 11.3 needs 11030: 11020 is refused and
  // 12000 accepted. The capability must also suffice: 4.9 fails, but in "4.0,5.0" one sufficient
  // entry is enough.
  const Case cases[] = {
      {"11000", "5.0", 11, 1, false},    {"11010", "5.0", 11, 1, true},
      {"11020", "5.0", 11, 3, false},    {"11030", "5.0", 11, 3, true},
      {"12000", "5.0", 11, 3, true},     {"12000", "4.9", 11, 3, false},
      {"12000", "4.0,5.0", 11, 3, true}, {"12000", "", 11, 3, false},
  };
  for (const Case& c : cases) {
    orvi_test::ScopedEnv version("FAKE_CUDA_VERSION", std::string(c.version));
    orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", std::string(c.capabilities));
    NVCUDALib cuda;
    EXPECT_EQ(cuda.IsCudaSupported(c.major, c.minor), c.supported)
        << c.version << " " << c.capabilities;
    cuda.Close();
  }
}

TEST_F(FakeCudaDriverTest, DeviceNames) {
  orvi_test::ScopedEnv version("FAKE_CUDA_VERSION", std::string("11010"));
  orvi_test::ScopedEnv capabilities("FAKE_CUDA_CAPABILITIES", std::string("5.0,7.5"));
  {
    orvi_test::ScopedEnv names("FAKE_CUDA_NAMES", std::string("A,B"));
    EXPECT_EQ(HardwareInfo::getGPUVersion(), "Device 0 : A, Device 1 : B");
    NVCUDALib cuda;
    EXPECT_EQ(cuda.GetCudaDeviceCount(), 2);
    cuda.Close();
  }
  {
    orvi_test::ScopedEnv names("FAKE_CUDA_NAMES", std::string("!,B"));
    // Device 0 contributes no text, yet the separator and the index of device 1 remain.
    EXPECT_EQ(HardwareInfo::getGPUVersion(), ", Device 1 : B");
  }
  {
    orvi_test::ScopedEnv old_driver("FAKE_CUDA_VERSION", std::string("11000"));
    orvi_test::ScopedEnv names("FAKE_CUDA_NAMES", std::string("A,B"));
    // With version 11000 no device is named, although two are configured.
    EXPECT_EQ(HardwareInfo::getGPUVersion(), "");
  }
}

TEST_F(FakeCudaDriverTest, DeviceMemoryBlocks) {
  NVMemoryManager memory;
  EXPECT_EQ(memory.Allocate(0), nullptr);
  {
    std::shared_ptr<HVCudaMem> block = memory.Allocate(256);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size(), 256u);
    EXPECT_EQ(*reinterpret_cast<const uint8_t*>(block->device_pointer() + 255), 0);
    EXPECT_EQ(LiveBlocks(), 1);
  }
  // Dropping the last shared_ptr at the end of the scope frees the device block.
  EXPECT_EQ(LiveBlocks(), 0);
  orvi_test::ScopedEnv fail("FAKE_CUDA_FAIL_MEMSET", std::string("1"));
  EXPECT_EQ(memory.Allocate(64), nullptr);
  EXPECT_EQ(LiveBlocks(), 0);  // the block whose fill failed was freed
}

}  // namespace
