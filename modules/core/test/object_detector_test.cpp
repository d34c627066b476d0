/*
 * Pins down what a detector inherits from the ObjectDetector base when its subclass supplies
 * little of its own. The fixture registers in-memory loggers before a test body builds its
 * detector, so lines logged during construction can be read back as well as those of later calls.
 * Tests drive the base through BareDetector and compare the state, exception or log lines that
 * result. Where a test counts the lines of one call, it empties the log after construction and
 * before that call.
 */
#include "object_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace qoral {
namespace kovis {
namespace {

// "CONSOLE" and "CV" over in-memory sinks for the life of one test; lines
// read "<level>|<message>". The registry is process-wide, so it is emptied
// again afterwards.
class CapturedLog {
 public:
  // Fills sinks_ with both names, which the at() in Lines relies on.
  CapturedLog() { Clear(); }
  ~CapturedLog() { spdlog::drop_all(); }

  // Starts both loggers afresh.
  void Clear() {
    for (const char* name : {"CONSOLE", "CV"}) {
      // Keeps the latest 64 lines per logger; a test that logs more before reading would lose the
      // oldest and count too few.
      auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
      auto logger = std::make_shared<spdlog::logger>(name, sink);
      // The empty last argument drops the line ending, so captured lines equal the expected texts
      // exactly.
      logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
          "%l|%v", spdlog::pattern_time_type::local, ""));
      logger->set_level(spdlog::level::trace);
      // Registering a name that is still taken throws, so the previous logger goes first. Whoever
      // still holds that logger keeps writing to the replaced sink, out of reach of Lines.
      spdlog::drop(name);
      spdlog::register_logger(logger);
      sinks_[name] = sink;
    }
  }

  std::vector<std::string> Lines(const std::string& logger) const {
    return sinks_.at(logger)->last_formatted();
  }

 private:
  std::map<std::string, std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt>> sinks_;
};

// The least a detector must provide; everything else is the base's.
class BareDetector : public ObjectDetector {
 public:
  using ObjectDetector::Init;
  // Declaring one Init hides the base's other overloads; the using-declaration keeps them callable
  // for the tests below.
  int Init(const std::string&, float, int, AspectRatio) override { return 0; }
  ZelObjectConfMap GetMultiLabelConf(uint8_t) override { return {}; }
  bool NmsEnabled() const { return nmsEnabled; }
};

class ObjectDetectorTest : public ::testing::Test {
 protected:
  size_t CountLines(const std::string& logger, const std::string& line) const {
    const std::vector<std::string> lines = log.Lines(logger);
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Built before the test body and destroyed after its locals, so detectors live and die while the
  // loggers are registered.
  CapturedLog log;
};

TEST_F(ObjectDetectorTest, EveryDetectorAnnouncesTheVersionOnBothLoggers) {
  BareDetector first;
  BareDetector second;
  const std::string version = "info|Detector version: plexa version: v2.25.4";
  for (const char* logger : {"CONSOLE", "CV"}) {
    SCOPED_TRACE(logger);
    // Two detectors give two lines per logger: the announcement belongs to each construction, not
    // to the process.
    EXPECT_EQ(CountLines(logger, version), 2u);
    size_t revisions = 0;
    for (const std::string& line : log.Lines(logger)) {
      const std::string prefix = "info|Detector commit sha: plexa commit sha1: ";
      // rfind with position 0 can match at the start alone, which makes it a prefix test.
      if (line.rfind(prefix, 0) != 0) continue;
      const std::string sha = line.substr(prefix.size());
      EXPECT_EQ(sha.size(), 40u);
      EXPECT_EQ(sha.find_first_not_of("0123456789abcdef"), std::string::npos);
      ++revisions;
    }
    EXPECT_EQ(revisions, 2u);
  }
}

TEST_F(ObjectDetectorTest, FreshDetectorStateAndSwitches) {
  BareDetector detector;
  EXPECT_EQ(detector.GetConfThreshold(), 0.0f);
  EXPECT_TRUE(detector.NmsEnabled());
  const cv::Mat mask = detector.GetObjectsMask();
  EXPECT_EQ(mask.rows, 0);
  EXPECT_EQ(mask.cols, 0);

  detector.SetNMS(false);
  EXPECT_FALSE(detector.NmsEnabled());
  detector.SetNMS(true);
  EXPECT_TRUE(detector.NmsEnabled());

  // None of these setters shows in the getters below; even a 4x4 mask given to SetMask leaves
  // GetObjectsMask empty.
  detector.SetFisheye(true);
  detector.SetIRMode(true);
  detector.SetSecondaryModel(true);
  detector.SetImageChange();
  detector.SetIndex(3);
  detector.SetMask(cv::Mat::ones(4, 4, CV_8UC1));
  EXPECT_EQ(detector.GetConfThreshold(), 0.0f);
  EXPECT_TRUE(detector.NmsEnabled());
  EXPECT_TRUE(detector.GetObjectsMask().empty());
}

TEST_F(ObjectDetectorTest, OperationsADetectorLacksThrowNotImplemented) {
  BareDetector detector;
  const uint8_t pixel[3] = {0, 0, 0};
  // One element, so that a Process that cleared or extended the vector before throwing would show
  // in the size check at the end.
  std::vector<ZelObject> objects(1);
  const struct {
    const char* operation;
    std::function<void()> call;
  } cases[] = {
      {"Init", [&] { detector.Init("m", 1, 2, 0.5f, 1); }},
      {"Init", [&] { detector.Init("m", "n", 0.5f, 1, AspectRatio::kNone); }},
      {"Process", [&] { detector.Process(pixel, 1, 1, ColorFormat::kRgb, objects); }},
      {"Process", [&] { detector.Process(pixel, 1, 1, ColorFormat::kRgb, 0, objects); }},
      {"Process",
       [&] { detector.Process(pixel, 1, 1, cv::Rect(0, 0, 1, 1), ColorFormat::kRgb, 0, objects); }},
      {"Process", [&] { detector.Process(pixel, 1, 1, cv::Mat(), ColorFormat::kRgb, 0, objects); }},
      {"SetConfidence", [&] { detector.SetConfidence(0.3f); }},
      {"GetInferSize", [&] { detector.GetInferSize(); }},
      {"GetDetectorIndices", [&] { detector.GetDetectorIndices(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    // Operations repeat in the table: without this, the second Init would find two matching lines
    // instead of one.
    log.Clear();
    try {
      c.call();
      // A call that returned normally would otherwise skip the message check unnoticed.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Not implemented yet.");
    }
    const std::string line = std::string("info|") + c.operation + ": Not implemented yet.";
    EXPECT_EQ(CountLines("CONSOLE", line), 1u);
    EXPECT_EQ(CountLines("CV", line), 1u);
  }
  EXPECT_EQ(objects.size(), 1u);
  EXPECT_EQ(detector.GetConfThreshold(), 0.0f);
}

// Unlike GetInferSize, which throws, the setter logs a warning and returns, so callers may set a
// size on a detector that ignores it.
TEST_F(ObjectDetectorTest, SetInferSizeOnlyWarns) {
  BareDetector detector;
  log.Clear();
  EXPECT_NO_THROW(detector.SetInferSize(cv::Size(320, 240)));
  const std::string line =
      "warning|SetInferSize not implemented. Actual infer size depends on each detector's impl.";
  EXPECT_EQ(CountLines("CONSOLE", line), 1u);
  EXPECT_EQ(CountLines("CV", line), 1u);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
