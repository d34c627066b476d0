/*
 * Checks how a log record is put together and where it goes: text streamed into a record is
 * delivered when the record is destroyed, to the installed sink and, from a threshold on, to
 * standard error. The sink, threshold and tag are process-wide state, so the fixture or the test
 * that changes them sets them back. Records are therefore built as temporaries or in inner blocks,
 * which end them before the checks read the recording sink. Further tests cover records lost to
 * memory shortage, timing records and the file name helper.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "LogMessage.h"
#include "LogProfile.h"
#include "face_test/scoped_allocation_failure.h"
#include "hv_utility/logging/filename_from_path.h"
#include "recording_sink.h"

namespace {

// Installs a recording sink and a standard-error threshold, and puts both back.
class OrviLogMessageTest : public testing::Test {
 protected:
  // The earlier sink is fetched in the initializer list, before the body replaces it.
  OrviLogMessageTest() : old_sink_(Logger::LogMessage::GetLogSink()) {
    Logger::LogMessage::SetLogSink(&sink_);
  }
  // Runs before sink_ is destroyed, so the logger does not keep a pointer to a dead sink. LS_NONE
  // silences standard error again, which the "quiet at load" check relies on.
  ~OrviLogMessageTest() override {
    Logger::LogMessage::SetLogSink(old_sink_);
    Logger::LogMessage::LogToDebug(hv_utility::LS_NONE);
  }

  orvi_test::RecordingSink sink_;
  hv_utility::LogSink* old_sink_;
};

TEST_F(OrviLogMessageTest, HeaderHasTagSeverityFunctionAndLine) {
  Logger::LogMessage("any/file.cpp", "F", 12, hv_utility::LS_INFO).stream() << "x";
  // No severity has the value 9, so the header falls back to UNKNOWN.
  Logger::LogMessage("f.cpp", "G", 7, static_cast<hv_utility::LoggingSeverity>(9)).stream() << "y";
  Logger::LogMessage("f.cpp", "H", 1, hv_utility::LS_SENSITIVE).stream() << "a\nb";
  const auto records = sink_.Records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].first, "[OrviSDK][INFO][F][12]x\n");
  EXPECT_EQ(records[0].second, hv_utility::LS_INFO);
  EXPECT_EQ(records[1].first, "[OrviSDK][UNKNOWN][G][7]y\n");
  EXPECT_EQ(records[2].first, "[OrviSDK][SENSITIVE][H][1]a\nb\n");
}

TEST_F(OrviLogMessageTest, StandardErrorFromTheThreshold) {
  orvi_test::StderrCapture captured;
  ORVI_LOG(ERROR) << "quiet at load";
  EXPECT_EQ(captured.Text(), "");
  Logger::LogMessage::LogToDebug(hv_utility::LS_WARNING);
  Logger::LogMessage("f", "F", 1, hv_utility::LS_INFO).stream() << "info";
  Logger::LogMessage("f", "F", 2, hv_utility::LS_WARNING).stream() << "warning";
  Logger::LogMessage("f", "F", 3, hv_utility::LS_ERROR).stream() << "error";
  EXPECT_EQ(captured.Text(), "[OrviSDK][WARNING][F][2]warning\n[OrviSDK][ERROR][F][3]error\n");
  // The threshold governs standard error only: the sink also got the "quiet at load" and "info"
  // records.
  EXPECT_EQ(sink_.Records().size(), 4u);
}

TEST_F(OrviLogMessageTest, DisabledRecordReachesNoOutput) {
  orvi_test::StderrCapture captured;
  Logger::LogMessage::LogToDebug(hv_utility::LS_SENSITIVE);
  {
    Logger::LogMessage record("f", "F", 1, hv_utility::LS_ERROR);
    record.stream() << "dropped";
    // Switched off after the text was added, which still works because the decision falls when the
    // record ends.
    record.SetEnableLog(false);
  }
  EXPECT_EQ(captured.Text(), "");
  EXPECT_TRUE(sink_.Records().empty());
}

// A record finished while memory runs out is lost, and the thread that logged it goes on: its
// end runs in a destructor, where an escaping exception would end the process.
TEST_F(OrviLogMessageTest, ARecordWithoutMemoryIsLost) {
  // Held by pointer so that the record can be ended at a chosen moment, inside the shortage below.
  auto record = std::make_unique<Logger::LogMessage>("f", "F", 1, hv_utility::LS_ERROR);
  record->stream() << "a record too long for the short-string buffer";
  int refused = 0;
  {
    ScopedAllocationFailure shortage;
    record.reset();
    // Copied out because the counter goes with the shortage at the end of the block.
    refused = shortage.Refused();
  }
  EXPECT_GT(refused, 0);
  EXPECT_TRUE(sink_.Records().empty());
  ORVI_LOG(ERROR) << "the next record";
  EXPECT_EQ(sink_.Records().size(), 1u);
}

// A record whose text could not all be added for want of memory is dropped, on standard error
// too, rather than written cut short without its line end.
TEST_F(OrviLogMessageTest, ARecordCutShortForWantOfMemoryIsDropped) {
  orvi_test::StderrCapture captured;
  Logger::LogMessage::LogToDebug(hv_utility::LS_SENSITIVE);
  const std::string long_text(4096, 'x');  // more than the stream holds before it grows
  {
    Logger::LogMessage record("f", "F", 1, hv_utility::LS_ERROR);
    record.stream() << "begun ";
    // Declared after the record and so destroyed before it: memory is back when the record ends.
    // The record must thus be dropped because adding its text failed earlier, not because its end
    // fails.
    ScopedAllocationFailure shortage;
    record.stream() << long_text;
    EXPECT_GT(shortage.Refused(), 0);
  }
  // The streamed message is evaluated only when the expectation fails, so Texts()[0] is not read
  // from an empty list.
  EXPECT_TRUE(sink_.Records().empty()) << sink_.Texts()[0];
  EXPECT_EQ(captured.Text(), "");
  ORVI_LOG(ERROR) << "the next record";
  EXPECT_EQ(sink_.Records().size(), 1u);
}

TEST_F(OrviLogMessageTest, ProfileReportsOnlyOverItsThreshold) {
  { Logger::LogProfile quick("f", "Quick", 5, hv_utility::LS_VERBOSE, 1000000, "Profile Quick"); }
  EXPECT_TRUE(sink_.Records().empty());
  {
    // The threshold is in microseconds: the 1500 us sleep exceeds 1000, while the quick block
    // above stays far below its 1,000,000.
    Logger::LogProfile slow("f", "Slow", 6, hv_utility::LS_VERBOSE, 1000, "Profile Slow");
    slow.stream() << "n=3 ";
    std::this_thread::sleep_for(std::chrono::microseconds(1500));
  }
  { Logger::LogProfile always("f", "Always", 7, hv_utility::LS_VERBOSE, 0, nullptr); }
  const auto texts = sink_.Texts();
  ASSERT_EQ(texts.size(), 2u);
  const std::string slow_head = "[OrviSDK][VERBOSE][Slow][6]n=3 Profile Slow cost [ ";
  ASSERT_EQ(texts[0].compare(0, slow_head.size(), slow_head), 0) << texts[0];
  const size_t gt = texts[0].find(" us > 1000 us]\n");
  ASSERT_NE(gt, std::string::npos) << texts[0];
  // The number between the head and " us > 1000 us]" is the measured time; sleep_for waits at
  // least as long as asked, so 1500 is a firm lower bound.
  EXPECT_GE(std::stoll(texts[0].substr(slow_head.size(), gt - slow_head.size())), 1500);
  // A threshold of 0 lets even an empty block report, and a null text leaves nothing between the
  // header and " cost".
  EXPECT_NE(texts[1].find("[Always][7] cost [ "), std::string::npos) << texts[1];
}

TEST_F(OrviLogMessageTest, TagFormatAndDiffTime) {
  Logger::LogMessage::SetLoggingTag("Other");
  ORVI_LOG(INFO) << Logger::LogMessage::format("%d-%s", 7, "x");
  // Put back before the checks, since the fixture does not restore the tag and later tests expect
  // the usual one.
  Logger::LogMessage::SetLoggingTag(Logger::kOrviLogTag);
  EXPECT_EQ(sink_.Texts().at(0).find("[Other][INFO]["), 0u);
  EXPECT_NE(sink_.Texts().at(0).find("]7-x\n"), std::string::npos);
  EXPECT_GE(Logger::LogMessage::DiffTime(), 0.0);
}

// Both slash kinds separate folders, whichever comes last; a path ending in one gives an empty
// name.
TEST(FilenameFromPathTest, LaterSeparatorWins) {
  EXPECT_STREQ(hv_utility::FilenameFromPath("a/b\\c.cpp"), "c.cpp");
  EXPECT_STREQ(hv_utility::FilenameFromPath("a\\b/c.cpp"), "c.cpp");
  EXPECT_STREQ(hv_utility::FilenameFromPath("plain.cpp"), "plain.cpp");
  EXPECT_STREQ(hv_utility::FilenameFromPath("dir/"), "");
}

}  // namespace
