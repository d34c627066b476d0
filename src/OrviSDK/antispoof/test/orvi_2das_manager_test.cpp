// The anti-spoofing managers with scripted detectors in place of the real ones, and end to end
// over the fake plug-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "Orvi2DASDumpFile.h"
#include "Orvi2DASManager.h"
#include "Orvi2DASWithoutScreenManager.h"
#include "RefCountedObject.h"
#include "face_test/become_user.h"
#include "face_test/build_dir.h"
#include "face_test/fake_2das_plugin.h"
#include "face_test/temp_dir.h"

namespace {

// What a scripted detector answers and what it was asked.
struct DetectorScript {
  int32_t initializeResult = 0;
  std::deque<std::pair<int32_t, int32_t>> detects;  // (answer, verdict), then (0, 0)
  int32_t resetResult = 0;
  int32_t setPropertyResult = 0;
  int32_t status = 0;
  // Handed out by GetProperty for a key that contains ":Confidence".
  float confidence = 0.0f;
  double ratio = 0.0;
  // Records.
  std::vector<std::string> calls;        // "Initialize", "Detect", "Reset:<type>", "Finalize", keys
  std::map<std::string, double> values;  // the last value set per key (as a number)
  // Detectors now in existence on this script. The constructor raises it and the destructor lowers
  // it, so a test can see whether the manager has let go of its reference.
  int alive = 0;

  // Exact match on the recorded text, so a reset has to be asked for with its type, such as
  // "Reset:11".
  int Count(const std::string& call) const {
    int count = 0;
    for (const std::string& made : calls) count += made == call;
    return count;
  }
};

// Keeps its answers and records in the DetectorScript, not in itself, so a test can still read
// them after the manager has released the detector. The script must outlive the detector, because
// the destructor writes to it.
class ScriptedDetector : public BaseObject::RefCountedObject<IOrvi2DASDetector> {
 public:
  explicit ScriptedDetector(DetectorScript* script) : script_(script) { ++script_->alive; }
  ~ScriptedDetector() override { --script_->alive; }

  int32_t Initialize(const FR_2DASDetectorConfig* config) override {
    script_->calls.push_back("Initialize");
    seen_ = *config;
    return script_->initializeResult;
  }
  int32_t Reset(int32_t type) override {
    script_->calls.push_back("Reset:" + std::to_string(type));
    return script_->resetResult;
  }
  int32_t Finalize() override {
    script_->calls.push_back("Finalize");
    return 0;
  }
  void SetStatus(int32_t status) override { script_->status = status; }
  int32_t GetStatus() override { return script_->status; }
  // The value arrives as an untyped pointer, so its type is told from the key: a byte for a
  // hardware preference, a float for a threshold, a 32-bit integer otherwise. A test that sends a
  // new kind of property and checks its value needs a branch here.
  int32_t SetProperty(const char* key, void* value, void*) override {
    const std::string name = key;
    script_->calls.push_back(name);
    if (name.find("HardwarePreference") != std::string::npos) {
      script_->values[name] = *static_cast<uint8_t*>(value);
    } else if (name.find("Threshold") != std::string::npos) {
      script_->values[name] = *static_cast<float*>(value);
    } else {
      script_->values[name] = *static_cast<int32_t*>(value);
    }
    // The call and the value are recorded before this answer, so a property the detector refuses
    // still shows up in calls and values.
    return script_->setPropertyResult;
  }
  // Writes to value only for the ratio key and the confidence keys. Any other key leaves the
  // caller's variable untouched and still answers 0, so for those a test can check only that the
  // call came through.
  int32_t GetProperty(const char* key, void* value, void*) override {
    const std::string name = key;
    script_->calls.push_back(name);
    if (name == "FR:2DAS:HF:RATIO") *static_cast<double*>(value) = script_->ratio;
    if (name.find(":Confidence") != std::string::npos) {
      *static_cast<float*>(value) = script_->confidence;
    }
    return 0;
  }
  // Takes one scripted answer per call, oldest first. The verdict is written even when the answer
  // is a failure, so {-5, 2} gives the manager a live vote together with an error, and a test can
  // tell whether that vote leaks out.
  int32_t Detect(const FR_2DASDetectConfig*, const FR_Image*, int32_t* verdict) override {
    script_->calls.push_back("Detect");
    std::pair<int32_t, int32_t> next{0, 0};
    if (!script_->detects.empty()) {
      next = script_->detects.front();
      script_->detects.pop_front();
    }
    *verdict = next.second;
    return next.first;
  }
  const FR_2DASDetectorConfig& seen() const { return seen_; }

 private:
  DetectorScript* script_;
  FR_2DASDetectorConfig seen_{};
};

// These values index scripts, refuse and kDetNames. The slots array in ScriptedManager and the
// results array in MergeTable are laid out in the same order, so a change here has to be made in
// all of them.
enum Det { kN, kFnn, kHf, kMv, kRn, kDetectors };
const char* const kDetNames[kDetectors] = {"N", "FNN", "HF", "MV", "RN"};

// The managers are reference counted, so the unique_ptr must give its reference back through
// Release instead of deleting the object.
template <class Manager>
struct ManagerRelease {
  void operator()(Manager* manager) const { manager->Release(); }
};

// One harness for both managers: it creates the manager, puts scripted detectors behind its makers
// and wraps the calls the tests repeat. The makers capture this, so the object has to stay where
// it was built.
template <class Manager>
class ScriptedManager {
 public:
  // With initialize false the test can first script a failure, refuse a detector or change config,
  // and then call Initialize itself.
  explicit ScriptedManager(bool initialize = true) {
    IOrvi2DASManager* made = nullptr;
    EXPECT_TRUE(Manager::CreateInstance(&made));
    manager_.reset(static_cast<Manager*>(made));
    Orvi2DASDetectorMakers makers;
    Orvi2DASDetectorMaker* slots[kDetectors] = {&makers.n, &makers.fnn, &makers.hf, &makers.mv,
                                                &makers.rn};
    for (int d = 0; d < kDetectors; ++d) {
      *slots[d] = [this, d](IOrvi2DASDetector** out) {
        // Looked up when the manager calls the maker, not when the maker is built, so setting
        // refuse after construction works as long as Initialize has not run yet.
        if (refuse[d]) return false;
        return BaseObject::CreateRefCounted<ScriptedDetector>(out, &scripts[d]);
      };
    }
    // Has to come before Initialize, which is where the manager makes its detectors; later the
    // scripted ones would be too late.
    manager_->UseDetectorMakers(std::move(makers));
    // config holds only a pointer to this text. Keeping the string as a member leaves the pointer
    // valid for tests that call Initialize later or a second time.
    data_ = dir_.path().string();
    config.size = sizeof(config);
    config.appBundlePath = "/bundle";
    config.appDataPath = data_.c_str();
    config.appCachePath = "/cache";
    if (initialize) {
      EXPECT_EQ(manager_->Initialize(&config), 0);
    }
  }
  Manager* operator->() { return manager_.get(); }
  Manager* get() { return manager_.get(); }

  void Enable(int32_t mask) {
    EXPECT_EQ(manager_->SetProperty("FR:2DAS:Manager:DetEnabled", &mask, nullptr), 0);
  }
  void SetByte(const char* key, uint8_t value) {
    EXPECT_EQ(manager_->SetProperty(key, &value, nullptr), 0) << key;
  }
  // Takes the verdict first, while the queue stores the answer code first: Answer(kFnn, 1) queues
  // {0, 1}, a successful call that votes spoof.
  void Answer(Det d, int32_t verdict, int32_t answer = 0) {
    scripts[d].detects.push_back({answer, verdict});
  }
  // Returns the verdict and hands out the manager's answer code only if asked. The verdict starts
  // at -1, which no scripted detector votes, so a manager that leaves it unwritten is noticed.
  int32_t Frame(int32_t* code = nullptr, double hfControl = 0.0) {
    int32_t verdict = -1;
    const int32_t answer = manager_->Detect(&frame_, &image_, &verdict, hfControl);
    if (code != nullptr) *code = answer;
    return verdict;
  }
  int32_t Mask(const char* key) {
    int32_t mask = -1;
    EXPECT_EQ(manager_->GetProperty(key, &mask, nullptr), 0);
    return mask;
  }
  // Reads result.txt while the dump is on. Once the dump is switched off DumpFolder is empty, so
  // the text has to be fetched before that.
  std::string DumpText() {
    std::ifstream file(manager_->DumpFolder() + "/result.txt");
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  // Declared ahead of manager_ and so destroyed after it: the detectors count themselves out in
  // these scripts when the manager releases them.
  DetectorScript scripts[kDetectors];
  bool refuse[kDetectors] = {};
  FR_2DASDetectorConfig config{};

 private:
  face_test::TempDir dir_;
  std::string data_;
  std::unique_ptr<Manager, ManagerRelease<Manager>> manager_;
  // Only the size is filled in; the scripted detectors do not look at the frame or the image.
  FR_2DASDetectConfig frame_{
      sizeof(FR_2DASDetectConfig), nullptr, nullptr, nullptr, nullptr, nullptr};
  FR_Image image_{};
};

using Type12 = ScriptedManager<Orvi2DASManager>;
using Type34 = ScriptedManager<Orvi2DASWithoutScreenManager>;

// The enable bits of FNN, N, RN, HF and MV, in that order. RN is enabled by 0x1000 but reported as
// 0x80; the other four use the same bit for both.
constexpr int32_t kAll12 = 0x800 | 0x200 | 0x1000 | 0x2 | 0x40;

// Each row is one frame on a fresh manager. FNN, N, RN and HF are asked first and a spoof from one
// of them does not stop the others; MV comes last and is skipped after a spoof if the spoof jump
// is on. A spoof outranks a live vote, and among several spoofs FNN is the one reported.
TEST(Orvi2DASManagerTest, MergeTable) {
  const struct {
    const char* name;
    int32_t mask;
    // Scripted votes: 0 is undecided, 1 spoof, 2 live. The columns follow the order of merging,
    // not the order of Det.
    int32_t fnn, n, rn, hf, mv;
    // With flash 0, RN is not asked, so its scripted spoof has no effect. A live vote from N
    // counts only with camera 1. With spoofJump 0, MV runs after a spoof too, but its live vote
    // does not lift the spoof.
    uint8_t flash, camera, spoofJump;
    // At 0.0 HF is asked. At 0.5 and -1.0 it is not, so its scripted spoof leaves the verdict at
    // 0.
    double hfControl;
    // report carries the bit of the detector that called the spoof and stays 0 for a live verdict.
    // liveness collects the bits of the live voters: N and MV together give 0x200 | 0x40 = 0x240.
    int32_t verdict, report, liveness;
    std::vector<Det> ran;
  } cases[] = {
      {"FNN alone spoof", 0x800, 1, 0, 0, 0, 0, 1, 0, 1, 0.0, 1, 0x800, 0, {kFnn}},
      {"N live with camera flag",
       0x800 | 0x200 | 0x1000 | 0x2,
       0,
       2,
       0,
       0,
       0,
       1,
       1,
       1,
       0.0,
       2,
       0,
       0x200,
       {kFnn, kN, kRn, kHf}},
      {"N live without camera flag",
       0x800 | 0x200 | 0x1000 | 0x2,
       0,
       2,
       0,
       0,
       0,
       1,
       0,
       1,
       0.0,
       0,
       0,
       0,
       {kFnn, kN, kRn, kHf}},
      {"spoof jump stops before MV",
       kAll12,
       1,
       0,
       0,
       0,
       2,
       1,
       0,
       1,
       0.0,
       1,
       0x800,
       0,
       {kFnn, kN, kRn, kHf}},
      {"no spoof jump: MV live keeps the spoof",
       kAll12,
       1,
       0,
       0,
       0,
       2,
       1,
       0,
       0,
       0.0,
       1,
       0x800,
       0,
       {kFnn, kN, kRn, kHf, kMv}},
      {"N spoof", kAll12, 0, 1, 0, 0, 0, 1, 0, 1, 0.0, 1, 0x200, 0, {kFnn, kN, kRn, kHf}},
      {"RN spoof", kAll12, 0, 0, 1, 0, 0, 1, 0, 1, 0.0, 1, 0x80, 0, {kFnn, kN, kRn, kHf}},
      {"HF spoof", kAll12, 0, 0, 0, 1, 0, 1, 0, 1, 0.0, 1, 0x2, 0, {kFnn, kN, kRn, kHf}},
      {"FNN before N", kAll12, 1, 1, 1, 1, 0, 1, 0, 1, 0.0, 1, 0x800, 0, {kFnn, kN, kRn, kHf}},
      {"MV spoof", kAll12, 0, 0, 0, 0, 1, 1, 0, 1, 0.0, 1, 0x40, 0, {kFnn, kN, kRn, kHf, kMv}},
      {"MV live", kAll12, 0, 0, 0, 0, 2, 1, 0, 1, 0.0, 2, 0, 0x40, {kFnn, kN, kRn, kHf, kMv}},
      {"MV live then N live with camera",
       kAll12,
       0,
       2,
       0,
       0,
       2,
       1,
       1,
       1,
       0.0,
       2,
       0,
       0x240,
       {kFnn, kN, kRn, kHf, kMv}},
      {"flash off keeps RN reset",
       kAll12,
       0,
       0,
       1,
       0,
       0,
       0,
       0,
       1,
       0.0,
       0,
       0,
       0,
       {kFnn, kN, kHf, kMv}},
      {"hfControl 0.5 leaves HF alone",
       kAll12,
       0,
       0,
       0,
       1,
       0,
       1,
       0,
       1,
       0.5,
       0,
       0,
       0,
       {kFnn, kN, kRn, kMv}},
      {"hfControl -1 resets HF",
       kAll12,
       0,
       0,
       0,
       1,
       0,
       1,
       0,
       1,
       -1.0,
       0,
       0,
       0,
       {kFnn, kN, kRn, kMv}},
      {"nothing enabled", 0, 1, 1, 1, 1, 1, 1, 1, 1, 0.0, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    Type12 manager;
    manager.Enable(c.mask);
    manager.SetByte("FR:2DAS:R:FLASH", c.flash);
    manager.SetByte("FR:2DAS:Manager:CameraIsLogitech", c.camera);
    manager.SetByte("FR:2DAS:Manager:SpoofJump", c.spoofJump);
    // Reorders the columns of the row into Det order, so that the index in the loop below picks
    // the right detector.
    const int32_t results[kDetectors] = {c.n, c.fnn, c.hf, c.mv, c.rn};
    for (int d = 0; d < kDetectors; ++d) manager.Answer(static_cast<Det>(d), results[d]);
    int32_t code = -1;
    EXPECT_EQ(manager.Frame(&code, c.hfControl), c.verdict) << c.name;
    EXPECT_EQ(code, 0) << c.name;
    EXPECT_EQ(manager.Mask("FR:2DAS:Manager:ReportDet"), c.report) << c.name;
    EXPECT_EQ(manager.Mask("FR:2DAS:Manager:LivenessReportDet"), c.liveness) << c.name;
    for (int d = 0; d < kDetectors; ++d) {
      // Checks that a detector was left out as well as that it ran, since a skipped detector and
      // one that votes 0 can lead to the same verdict.
      const bool ran = std::find(c.ran.begin(), c.ran.end(), d) != c.ran.end();
      EXPECT_EQ(manager.scripts[d].Count("Detect"), ran ? 1 : 0) << c.name << " " << kDetNames[d];
    }
  }
}

TEST(Orvi2DASManagerTest, ResetsInsideDetect) {
  Type12 manager;
  manager.Enable(kAll12);
  manager.Frame(nullptr, -1.0);
  EXPECT_EQ(manager.scripts[kRn].Count("Reset:0"), 1);  // the flash flag starts at 0
  // HF is reset with type 11 as long as the manager's Reset has not been given another HF type;
  // StatusAndReset shows type 12 taking its place.
  EXPECT_EQ(manager.scripts[kHf].Count("Reset:11"), 1);
  manager.Frame(nullptr, 0.5);
  // Still 1: a control of 0.5 neither resets HF nor asks it, unlike -1.0, which resets it.
  EXPECT_EQ(manager.scripts[kHf].Count("Reset:11"), 1);
  EXPECT_EQ(manager.scripts[kHf].Count("Detect"), 0);
  // A later Reset clears the flash flag again.
  manager.SetByte("FR:2DAS:R:FLASH", 1);
  manager.Frame();
  EXPECT_EQ(manager.scripts[kRn].Count("Detect"), 1);
  ASSERT_EQ(manager->Reset(0), 0);
  manager.Frame();
  // Still 1 after a second frame, because Reset put the flash flag back to 0 and RN was reset
  // instead of asked.
  EXPECT_EQ(manager.scripts[kRn].Count("Detect"), 1);
}

TEST(Orvi2DASManagerTest, AnyFailingDetectorEndsTheFrame) {
  for (const Det failing : {kFnn, kN, kRn, kHf, kMv}) {
    Type12 manager;
    manager.Enable(kAll12);
    manager.SetByte("FR:2DAS:R:FLASH", 1);
    // Every other detector would vote live; a failure must never read as a verdict.
    if (failing != kMv) manager.Answer(kMv, 2);
    // A live vote that comes with the error -5. The frame has to end with verdict 0 and the
    // detector's own code, not with 2.
    manager.Answer(failing, 2, -5);
    int32_t code = 0;
    EXPECT_EQ(manager.Frame(&code), 0) << kDetNames[failing];
    EXPECT_EQ(code, -5) << kDetNames[failing];
  }
  // A failing reset of RN or HF inside Detect as well.
  Type12 manager;
  manager.Enable(kAll12);
  // The flash flag is still 0 here, so the frame resets RN instead of asking it, and the failure
  // of that reset becomes the answer of the frame.
  manager.scripts[kRn].resetResult = -1;
  int32_t code = 0;
  manager.Frame(&code);
  EXPECT_EQ(code, -1);
}

TEST(Orvi2DASManagerTest, MissingDetectors) {
  Type12 uninitialised(false);
  int32_t code = 0;
  uninitialised.Frame(&code);
  EXPECT_EQ(code, -8);
  EXPECT_EQ(uninitialised->Reset(0), -8);

  // A failing required detector stops Initialize and keeps the ones before it.
  Type12 failing(false);
  // The manager answers with its own -8, not with MV's -2. The counts below fix the order of
  // creation: FNN and HF exist by then, the failed MV has been released, and RN has not been
  // initialised.
  failing.scripts[kMv].initializeResult = -2;
  EXPECT_EQ(failing->Initialize(&failing.config), -8);
  EXPECT_EQ(failing.scripts[kFnn].alive, 1);
  EXPECT_EQ(failing.scripts[kHf].alive, 1);
  EXPECT_EQ(failing.scripts[kMv].alive, 0);
  EXPECT_EQ(failing.scripts[kRn].Count("Initialize"), 0);
  // A manager whose Initialize stopped half way refuses frames with -8, just like one that was not
  // initialised at all.
  failing.Frame(&code);
  EXPECT_EQ(code, -8);

  // A maker that returns false is fatal even for N, whereas ManagerWithoutN shows that an N which
  // is made but fails its Initialize with -8 is tolerated.
  for (const Det made : {kFnn, kN}) {
    Type12 refused(false);
    refused.refuse[made] = true;
    EXPECT_EQ(refused->Initialize(&refused.config), -8) << kDetNames[made];
  }
}

TEST(Orvi2DASManagerTest, ManagerWithoutN) {
  Type12 manager(false);
  // N is the detector the manager can do without: Initialize still answers 0, and the failed N is
  // released.
  manager.scripts[kN].initializeResult = -8;
  ASSERT_EQ(manager->Initialize(&manager.config), 0);
  EXPECT_EQ(manager.scripts[kN].alive, 0);
  manager.Enable(kAll12);
  manager.SetByte("FR:2DAS:R:FLASH", 1);
  int32_t code = -1;
  // The bit of N is enabled although there is no N. The frame passes over it and takes its verdict
  // from the others.
  EXPECT_EQ(manager.Frame(&code), 0);
  EXPECT_EQ(code, 0);
  manager->SetStatus(4);
  EXPECT_EQ(manager->GetStatus(), 4);
  EXPECT_EQ(manager->Reset(0), 0);
  // Asking for the confidence of the missing N succeeds but leaves the variable alone, so the -1
  // must still be there.
  float confidence = -1;
  EXPECT_EQ(manager->GetProperty("FR:2DAS:N:Confidence", &confidence, nullptr), 0);
  EXPECT_EQ(confidence, -1);
  // A property shared by several detectors still reaches FNN when N is missing.
  int32_t level = 2;
  EXPECT_EQ(manager->SetProperty("FR:2DAS:securityLevel", &level, nullptr), 0);
  EXPECT_EQ(manager.scripts[kFnn].values["FR:2DAS:securityLevel"], 2);
}

TEST(Orvi2DASManagerTest, InitializeHandsOnTheRecordAndPreferences) {
  Type12 manager(false);
  // Set while no detector exists yet: the manager keeps the byte and passes it on when Initialize
  // makes the detector.
  manager.SetByte("FR:2DAS:N:HardwarePreference", 1);
  manager.SetByte("FR:2DAS:RN:HardwarePreference", 1);
  manager.config.hardwarePreference = 0x0101;
  ASSERT_EQ(manager->Initialize(&manager.config), 0);
  EXPECT_EQ(manager.scripts[kN].values["FR:2DAS:N:HardwarePreference"], 1);
  // No preference was set for FNN, so it gets 0 in spite of the 0x0101 in the record.
  EXPECT_EQ(manager.scripts[kFnn].values["FR:2DAS:FNN:HardwarePreference"], 0);
  EXPECT_EQ(manager.scripts[kRn].values["FR:2DAS:RN:HardwarePreference"], 1);
  // The preference is set before Initialize.
  EXPECT_EQ(manager.scripts[kN].calls.front(), "FR:2DAS:N:HardwarePreference");
  // The cast gives both elements the type const char*; a bare nullptr would leave the list without
  // a common type. Both an empty and a null bundle path have to be refused before any work reaches
  // FNN.
  for (const auto& empty : {"", static_cast<const char*>(nullptr)}) {
    Type12 other(false);
    other.config.appBundlePath = empty;
    EXPECT_EQ(other->Initialize(&other.config), -9);
    EXPECT_EQ(other.scripts[kFnn].Count("Initialize"), 0);
  }
  Type12 small(false);
  // A wrong record is told apart by code: -7 for the stated size, -4 for a null record and -9 for
  // the missing path above.
  small.config.size = 47;
  EXPECT_EQ(small->Initialize(&small.config), -7);
  EXPECT_EQ(small->Initialize(nullptr), -4);
}

TEST(Orvi2DASManagerTest, PropertyForwarding) {
  Type12 manager;
  int32_t level = 1;
  manager.scripts[kFnn].setPropertyResult = 3;  // positive answers become 0
  EXPECT_EQ(manager->SetProperty("FR:2DAS:securityLevelByVoting", &level, nullptr), 0);
  for (Det d : {kN, kFnn, kRn}) {
    EXPECT_EQ(manager.scripts[d].Count("FR:2DAS:securityLevelByVoting"), 1) << kDetNames[d];
  }
  // A negative answer is passed back and ends the forwarding. RN comes after FNN, so it must not
  // see the key at all.
  manager.scripts[kFnn].setPropertyResult = -4;
  EXPECT_EQ(manager->SetProperty("FR:2DAS:securityLevel", &level, nullptr), -4);
  EXPECT_EQ(manager.scripts[kRn].Count("FR:2DAS:securityLevel"), 0);
  // Vote mode: answers ignored.
  EXPECT_EQ(manager->SetProperty("FR:2DAS:Manager:VoteMode", &level, nullptr), 0);
  EXPECT_EQ(manager.scripts[kN].Count("FR:2DAS:Manager:VoteMode"), 1);
  EXPECT_EQ(manager.scripts[kRn].Count("FR:2DAS:Manager:VoteMode"), 0);
  double ratio = 0.3;
  manager.scripts[kHf].setPropertyResult = 0;
  EXPECT_EQ(manager->SetProperty("FR:2DAS:D:RATIO:L", &ratio, nullptr), 0);
  EXPECT_EQ(manager.scripts[kHf].Count("FR:2DAS:D:RATIO:L"), 1);
  // The scripted detector does not fill in this key, so the recorded call is the proof that the
  // request went to HF.
  EXPECT_EQ(manager->GetProperty("FR:2DAS:HF:MEAN", &ratio, nullptr), 0);
  EXPECT_EQ(manager.scripts[kHf].Count("FR:2DAS:HF:MEAN"), 1);
  manager.scripts[kRn].confidence = 0.75f;
  float confidence = 0;
  EXPECT_EQ(manager->GetProperty("FR:2DAS:RN:Confidence", &confidence, nullptr), 0);
  EXPECT_FLOAT_EQ(confidence, 0.75f);
  EXPECT_EQ(manager->SetProperty("FR:2DAS:FNN:VoteCounts", &level, nullptr), -4);
  // An unknown key, a null key and a null value pointer all give -4.
  EXPECT_EQ(manager->SetProperty("FR:2DAS:Unknown", &level, nullptr), -4);
  EXPECT_EQ(manager->GetProperty("FR:2DAS:Unknown", &level, nullptr), -4);
  EXPECT_EQ(manager->SetProperty(nullptr, &level, nullptr), -4);
  EXPECT_EQ(manager->GetProperty("FR:2DAS:Manager:ReportDet", nullptr, nullptr), -4);
}

TEST(Orvi2DASManagerTest, StatusAndReset) {
  Type12 manager;
  manager->SetStatus(7);
  for (int d = 0; d < kDetectors; ++d) EXPECT_EQ(manager.scripts[d].status, 7);
  EXPECT_EQ(manager->GetStatus(), 7);
  // One detector that disagrees is enough: the manager reports the common status only if they all
  // share it, and 0 otherwise.
  manager.scripts[kMv].status = 1;
  EXPECT_EQ(manager->GetStatus(), 0);

  manager.Enable(0x800);
  manager.Answer(kFnn, 1);
  manager.Frame();
  ASSERT_EQ(manager.Mask("FR:2DAS:Manager:ReportDet"), 0x800);
  // Type 12 is meant for HF: HF gets 12 and the manager remembers it, while MV gets a plain 0. The
  // Reset(1) further down therefore sends HF 12 again and MV 1.
  ASSERT_EQ(manager->Reset(12), 0);
  EXPECT_EQ(manager.Mask("FR:2DAS:Manager:ReportDet"), 0);
  EXPECT_EQ(manager.scripts[kHf].Count("Reset:12"), 1);
  EXPECT_EQ(manager.scripts[kMv].Count("Reset:0"), 1);
  ASSERT_EQ(manager->Reset(1), 0);
  // The kept HF reset type, and MV with the type itself.
  EXPECT_EQ(manager.scripts[kHf].Count("Reset:12"), 2);
  EXPECT_EQ(manager.scripts[kMv].Count("Reset:1"), 1);
  manager.scripts[kHf].resetResult = -6;
  EXPECT_EQ(manager->Reset(0), -6);
  // Still the one from Reset(12): HF is reset before MV, so its failure ends the call before MV is
  // reached.
  EXPECT_EQ(manager.scripts[kMv].Count("Reset:0"), 1);

  // Finalize both finalizes the detectors and gives up the manager's references, so the scripts
  // are left with none alive.
  ASSERT_EQ(manager->Finalize(), 0);
  for (int d = 0; d < kDetectors; ++d) {
    EXPECT_EQ(manager.scripts[d].Count("Finalize"), 1);
    EXPECT_EQ(manager.scripts[d].alive, 0);
  }
}

TEST(Orvi2DASManagerTest, DumpLines) {
  Type12 manager;
  manager.Enable(kAll12);
  manager.SetByte("FR:2DAS:Manager:DumpMode", 1);
  // The folder exists as soon as the dump mode is switched on, before the first frame.
  const std::string folder = manager->DumpFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(std::regex_match(std::filesystem::path(folder).filename().string(),
                               std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")));
  EXPECT_EQ(std::filesystem::path(folder).parent_path().filename(), "dumpFiles");
  // Fetched from HF for the dump and printed with six decimals as r:0.250000. A frame that resets
  // HF prints no ratio.
  manager.scripts[kHf].ratio = 0.25;
  // Frame 1: flash off (RN reset), HF measured, FNN spoof; the dump clears the spoof jump, so
  // MV still runs.
  manager.Answer(kFnn, 1);
  manager.Frame();
  // Frame 2: flash on, HF reset.
  manager.SetByte("FR:2DAS:R:FLASH", 1);
  manager.Answer(kRn, 2);
  manager.Answer(kMv, 2);
  manager.Frame(nullptr, -1.0);
  // One line per frame, with [D] standing for HF. In frame 1 the 0 of MV shows that it ran in
  // spite of FNN's spoof; "rst" marks a detector that was reset instead of asked.
  EXPECT_EQ(manager.DumpText(),
            "[F]: 1, [N]: 0, [RN]:rst, [D]: 0, r:0.250000, [M]: 0\n"
            "[F]: 0, [N]: 0, [RN]: 2, [D]:rst, [M]: 2\n");
  manager.SetByte("FR:2DAS:Manager:DumpMode", 0);
  EXPECT_TRUE(manager->DumpFolder().empty());
  // Dump off brings the spoof jump back: MV no longer runs after a spoof.
  manager.Answer(kFnn, 1);
  // The script has counted the earlier frames too, so the check compares with this number instead
  // of with 0.
  const int mvRuns = manager.scripts[kMv].Count("Detect");
  manager.Frame();
  EXPECT_EQ(manager.scripts[kMv].Count("Detect"), mvRuns);
}

TEST(Orvi2DASWithoutScreenManagerTest, Merge) {
  const struct {
    // In the last two rows the disabled detector has a vote queued, live from N and spoof from
    // FNN, and it must not count.
    int32_t mask, n, fnn;
    // FNN's spoof beats N's live vote; otherwise N decides. Here report names N for a live verdict
    // as well (0x200), where the other manager keeps live votes in a mask of their own.
    int32_t verdict, report;
  } cases[] = {
      {0xa00, 2, 1, 1, 0x800}, {0xa00, 2, 0, 2, 0x200}, {0xa00, 1, 0, 1, 0x200},
      {0xa00, 0, 0, 0, 0},     {0x800, 2, 0, 0, 0},     {0x200, 2, 1, 2, 0x200},
  };
  for (const auto& c : cases) {
    Type34 manager;
    manager.Enable(c.mask);
    manager.Answer(kN, c.n);
    manager.Answer(kFnn, c.fnn);
    int32_t code = -1;
    EXPECT_EQ(manager.Frame(&code), c.verdict) << c.mask << " " << c.n << " " << c.fnn;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(manager.Mask("FR:2DAS:Manager:ReportDet"), c.report);
  }
}

TEST(Orvi2DASWithoutScreenManagerTest, ConfidenceFollowsTheReport) {
  Type34 manager;
  manager.Enable(0xa00);
  manager.scripts[kN].confidence = 0.8f;
  manager.scripts[kFnn].confidence = 0.1f;
  // Starts at -1 so that the 0.0 expected before the first frame has to have been written by the
  // manager.
  float confidence = -1;
  EXPECT_EQ(manager->GetProperty("FR:2DAS:Confidence", &confidence, nullptr), 0);
  EXPECT_EQ(confidence, 0.0f);
  manager.Answer(kN, 2);
  manager.Frame();
  EXPECT_EQ(manager->GetProperty("FR:2DAS:Confidence", &confidence, nullptr), 0);
  EXPECT_FLOAT_EQ(confidence, 0.8f);
  // N has no answer left and votes 0, so FNN's spoof is reported and the confidence moves from N's
  // 0.8 to FNN's 0.1.
  manager.Answer(kFnn, 1);
  manager.Frame();
  EXPECT_EQ(manager->GetProperty("FR:2DAS:Confidence", &confidence, nullptr), 0);
  EXPECT_FLOAT_EQ(confidence, 0.1f);
}

TEST(Orvi2DASWithoutScreenManagerTest, ThresholdsFailuresAndLifecycle) {
  Type34 manager;
  // The default spoofing threshold goes to N; the liveness threshold stays N's own.
  EXPECT_EQ(manager.scripts[kN].values["FR:2DAS:N:SpoofingThreshold"], 0.5);
  EXPECT_EQ(manager.scripts[kN].Count("FR:2DAS:N:LivenessThreshold"), 0);
  float threshold = 0.7f;
  EXPECT_EQ(manager->SetProperty("FR:2DAS:N:LivenessThreshold", &threshold, nullptr), 0);
  manager.scripts[kN].setPropertyResult = -4;
  // N refuses 0.7, so the manager must not keep it. The script has recorded the 0.7 anyway, and
  // only the Initialize below, sending the default again, brings the value back to 0.5.
  EXPECT_EQ(manager->SetProperty("FR:2DAS:N:SpoofingThreshold", &threshold, nullptr), -4);
  manager.scripts[kN].setPropertyResult = 0;
  ASSERT_EQ(manager->Initialize(&manager.config), 0);
  EXPECT_FLOAT_EQ(manager.scripts[kN].values["FR:2DAS:N:LivenessThreshold"], 0.7f);
  EXPECT_EQ(manager.scripts[kN].values["FR:2DAS:N:SpoofingThreshold"], 0.5);

  manager.Enable(0xa00);
  manager.Answer(kN, 2, -6);
  int32_t code = 0;
  manager.Frame(&code);
  EXPECT_EQ(code, -6);
  // N's queue is empty by now and it answers 0, so this failure can only come from FNN.
  manager.Answer(kFnn, 2, -1);
  manager.Frame(&code);
  EXPECT_EQ(code, -1);

  manager->SetStatus(3);
  EXPECT_EQ(manager->GetStatus(), 3);
  manager.scripts[kFnn].status = 4;
  EXPECT_EQ(manager->GetStatus(), 0);
  manager.scripts[kFnn].resetResult = -2;
  EXPECT_EQ(manager->Reset(0), -2);

  Type34 withoutN(false);
  // This manager cannot do without N: if N is refused, Initialize fails and frames answer -8.
  withoutN.refuse[kN] = true;
  EXPECT_EQ(withoutN->Initialize(&withoutN.config), -8);
  withoutN.Frame(&code);
  EXPECT_EQ(code, -8);
  EXPECT_EQ(withoutN->GetStatus(), 0);
  Type34 failingFnn(false);
  failingFnn.scripts[kFnn].initializeResult = -1;
  EXPECT_EQ(failingFnn->Initialize(&failingFnn.config), -8);
}

TEST(Orvi2DASWithoutScreenManagerTest, DumpEntries) {
  Type34 manager;
  manager.Enable(0xa00);
  manager.SetByte("FR:2DAS:Manager:DumpMode", 1);
  manager.Answer(kN, 2);
  manager.Frame();
  manager.Answer(kFnn, 1);
  manager.Frame();
  // This manager writes its entries one after another with no line break between frames: the first
  // two belong to frame 1 and the last two to frame 2.
  EXPECT_EQ(manager.DumpText(), "[N]: 2, [FNN]: 0, [N]: 0, [FNN]: 1, ");
}

// Real detectors over the fake plug-ins: frames in, a merged verdict and the dump out.
TEST(Orvi2DASManagerTest, EndToEndOverFakePlugins) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  face_test::FakePluginLibrary fnnPlugin(face_test::FakePluginBundle() + "/libHVFNNDetector.so");
  fnnPlugin.script().Clear();
  {
    // The script is shared with the plug-in's own code, so it is changed only under its mutex.
    std::lock_guard<std::recursive_mutex> lock(fnnPlugin.script().mutex);
    fnnPlugin.script().defaultAnswer = {0, 0, 0.05f};  // every frame a spoof vote
  }
  face_test::TempDir data;
  // config keeps bare pointers into this string and the next, so both have to stay in scope while
  // it is in use.
  const std::string bundle = face_test::FakePluginBundle();
  const std::string dataPath = data.path().string();
  IOrvi2DASManager* made = nullptr;
  ASSERT_TRUE(Orvi2DASManager::CreateInstance(&made));
  std::unique_ptr<Orvi2DASManager, ManagerRelease<Orvi2DASManager>> manager(
      static_cast<Orvi2DASManager*>(made));
  FR_2DASDetectorConfig config{sizeof(config), bundle.c_str(), dataPath.c_str(), "/cache", {}, 0};
  ASSERT_EQ(manager->Initialize(&config), 0);
  // Only FNN and MV, so N, RN and HF leave no entries in the dump lines compared at the end.
  int32_t mask = 0x800 | 0x40;
  ASSERT_EQ(manager->SetProperty("FR:2DAS:Manager:DetEnabled", &mask, nullptr), 0);
  uint8_t on = 1;
  ASSERT_EQ(manager->SetProperty("FR:2DAS:Manager:DumpMode", &on, nullptr), 0);

  FR_FaceInfo face{sizeof(FR_FaceInfo), 0.9f, 0, 60, 40, 260, 240, 0};
  FR_FaceLandmark landmark{};
  landmark.size = sizeof(landmark);
  landmark.pointCount = 2;
  landmark.points[0] = {120, 120};
  landmark.points[1] = {200, 120};
  FR_FaceAttribute attribute{};
  attribute.size = sizeof(attribute);
  FR_2DASEnvironmentInfo environment{};
  FR_2DASDetectConfig frame{sizeof(frame), &face, nullptr, &landmark, &attribute, &environment};
  // cv::Mat takes rows before columns, while the FR_Image below gives the width 320 first. The
  // image only borrows these pixels, with a stride of 320 * 3 = 960 bytes, so the matrix must
  // outlive the loop.
  cv::Mat pixels(300, 320, CV_8UC3, cv::Scalar(90, 100, 110));
  FR_Image image{
      sizeof(FR_Image),   pixels.data, 320, 300, static_cast<uint32_t>(pixels.step[0]), 3,
      FR_PIXEL_FORMAT_BGR};
  std::vector<int32_t> verdicts;
  for (int i = 0; i < 6; ++i) {
    int32_t verdict = -1;
    ASSERT_EQ(manager->Detect(&frame, &image, &verdict, 0.0), 0);
    verdicts.push_back(verdict);
  }
  // FNN gathers votes over several frames: five spoof votes leave the verdict undecided and the
  // sixth turns it into a spoof.
  EXPECT_EQ(verdicts, (std::vector<int32_t>{0, 0, 0, 0, 0, 1}));
  int32_t report = 0;
  ASSERT_EQ(manager->GetProperty("FR:2DAS:Manager:ReportDet", &report, nullptr), 0);
  EXPECT_EQ(report, 0x800);
  std::ifstream file(manager->DumpFolder() + "/result.txt");
  std::stringstream text;
  text << file.rdbuf();
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += "[F]: 0, [M]: 0\n";
  // MV still has an entry in the frame with the spoof, because the dump mode switches the spoof
  // jump off.
  expected += "[F]: 1, [M]: 0\n";
  EXPECT_EQ(text.str(), expected);
}

TEST(Orvi2DASDumpFileTest, ResultFileGetsTheSharedModeWhateverTheUmask) {
  // The two extremes: 0 lets every requested permission bit through, 0077 takes away all those of
  // the group and of others.
  for (const mode_t mask : {mode_t{0}, mode_t{0077}}) {
    face_test::TempDir dir;
    Orvi2DASDumpFile dump;
    dump.SetBase(dir.path().string());
    // The umask belongs to the whole process. It is put back right after Open and before the first
    // assertion, so a failure here cannot change the files of later tests.
    const mode_t before = ::umask(mask);
    const bool opened = dump.Open();
    ::umask(before);
    ASSERT_TRUE(opened) << std::oct << mask;
    struct stat status {};
    ASSERT_EQ(::stat((dump.folder() + "/result.txt").c_str(), &status), 0);
    // Readable by every program of the device, written by none outside its group, never run.
    EXPECT_EQ(status.st_mode & 0644, 0644u) << std::oct << mask;
    // 0113 is execute for the owner, the group and others plus write for others. Write for the
    // group is left open by both checks.
    EXPECT_EQ(status.st_mode & 0113, 0u) << std::oct << mask;
  }
}

// The dump folders of the seconds around now, as the dump names them.
std::vector<std::string> DumpFolderNamesAroundNow() {
  // Open names its folder after the second in which it runs, which a test cannot know beforehand.
  // Seven names, from one second back to five ahead, leave time to plant them all and still have
  // Open meet one of them.
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (std::time_t at = now - 1; at <= now + 5; ++at) {
    std::tm local{};
    localtime_r(&at, &local);
    char name[32];
    std::strftime(name, sizeof(name), "%Y-%m-%d_%H-%M-%S", &local);
    names.push_back(name);
  }
  return names;
}

// Others may write the dump's folder (or guess its name ahead of time): a "result.txt" with a
// second name, or a folder or file another user made, is never written; the dump stays off.
TEST(Orvi2DASDumpFileTest, NoDumpIntoAFileOrFolderItDidNotMake) {
  struct Case {
    const char* name;
    // Acting as another user takes root, so these cases are passed over when the test runs without
    // it.
    bool needsRoot;
    // Plants what is refused in the dump folder `folder` (made already), with `outside` a file
    // elsewhere.
    std::function<int(const std::string& folder, const std::string& outside)> plant;
  };
  const std::vector<Case> cases = {
      {"a hard link to a file elsewhere", false,
       [](const std::string& folder, const std::string& outside) {
         // Like the other plant functions it returns 0 on success, which the loop below asserts.
         return ::link(outside.c_str(), (folder + "/result.txt").c_str());
       }},
      {"another user's file", true,
       [](const std::string& folder, const std::string&) {
         return face_test::RunAsUser(65534, [&] {
           std::ofstream(folder + "/result.txt") << "theirs\n";
           // Open to everyone on purpose: the permissions would allow the dump to write here, so
           // the refusal has to come from who owns the file. chmod is used because the umask can
           // trim the mode given at creation.
           return ::chmod((folder + "/result.txt").c_str(), 0666);
         });
       }},
      {"another user's folder", true,
       [](const std::string& folder, const std::string&) {
         // The test's own folder has to go first so that the other user can make one of the same
         // name; the 0777 on dumpFiles lets that user do so.
         if (::rmdir(folder.c_str()) != 0) return -1;
         return face_test::RunAsUser(65534, [&] {
           return ::mkdir(folder.c_str(), 0777) == 0 ? ::chmod(folder.c_str(), 0777) : -1;
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;
    face_test::TempDir dir;
    // Lets the other users pass through the temporary folder to reach dumpFiles.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string outside = dir / "outside.txt";
    std::ofstream(outside) << "outside\n";
    const std::string dumps = dir / "dumpFiles";
    std::filesystem::create_directories(dumps);
    ASSERT_EQ(::chmod(dumps.c_str(), 0777), 0);
    for (const std::string& name : DumpFolderNamesAroundNow()) {
      const std::string folder = dumps + "/" + name;
      std::filesystem::create_directories(folder);
      ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
      ASSERT_EQ(c.plant(folder, outside), 0);
    }
    Orvi2DASDumpFile dump;
    dump.SetBase(dir.path().string());
    // A program of a third user is refused alike.
    if (::geteuid() == 0) {
      // This user is neither the one running the test nor the one who planted the file or folder.
      // The result of Open travels back as the return value, 0 meaning refused.
      EXPECT_EQ(0, face_test::RunAsUser(65533, [&] { return dump.Open() ? 1 : 0; }));
    }
    EXPECT_FALSE(dump.Open());
    EXPECT_FALSE(dump.IsOpen());
    // Printing to a dump that did not open must do nothing. In the hard link case a write to
    // result.txt would show up in outside.txt, which is read back next.
    dump.Print("[F]: %2d, ", 1);
    std::ifstream kept(outside);
    std::stringstream text;
    text << kept.rdbuf();
    EXPECT_EQ(text.str(), "outside\n");
  }
}

}  // namespace
