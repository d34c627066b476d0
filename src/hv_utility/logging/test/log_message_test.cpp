/*
 * Checks what a log line looks like, where it goes and what happens to it in hard cases. Lines are
 * started through LogMessage or the HV_ macros and end when the message object is destroyed, so
 * the checks come after that point. Most cases read the result from a RecordingSink, which
 * receives lines from the moment it is constructed, while StderrCapture covers the second route,
 * standard error. The later cases cover formatting into a fixed buffer and the scoped duration
 * log.
 */
#include "hv_utility/logging/log_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "face_test/scoped_allocation_failure.h"
#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_profile.h"
#include "hv_utility/logging/test/log_capture.h"

namespace hv_utility {
namespace {

using testing::RecordingSink;
using testing::StderrCapture;

// Builds the full expected line. File, function and line number must match the constants in Emit,
// or the comparisons fail.
std::string Line(const char* severity_name, const std::string& text) {
  return std::string("[hv_utility][") + severity_name + "][src/x.cpp][Run][12]" + text + "\n";
}

// The temporary message dies at the end of the statement, which delivers the line before Emit
// returns. The severity is a plain integer so that values outside the named ones, such as 9 and
// -1, can be cast in.
void Emit(int32_t severity, const std::string& text) {
  LogMessage("src/x.cpp", "Run", 12, static_cast<LoggingSeverity>(severity)).stream() << text;
}

TEST(LogMessageTest, ThresholdDecidesStandardErrorWhileTheSinkGetsEveryLine) {
  struct Case {
    int32_t threshold;
    int32_t severity;
    const char* name;
    bool on_stderr;
  };
  // A line goes to standard error when its severity is at least the threshold: threshold 4 passes
  // ERROR but not WARNING, and threshold -2 lets even -1 through. Numbers without a name print as
  // UNKNOWN but are compared in the same way.
  const Case cases[] = {
      {5, LS_SENSITIVE, "SENSITIVE", false},
      {5, LS_ERROR, "ERROR", false},
      {5, LS_NONE, "NONE", true},
      {4, LS_INFO, "INFO", false},
      {4, LS_WARNING, "WARNING", false},
      {4, LS_ERROR, "ERROR", true},
      {0, LS_SENSITIVE, "SENSITIVE", true},
      {0, LS_VERBOSE, "VERBOSE", true},
      {0, 9, "UNKNOWN", true},
      {0, -1, "UNKNOWN", false},
      {-2, -1, "UNKNOWN", true},
      {6, 9, "UNKNOWN", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threshold) + " / " + std::to_string(c.severity));
    RecordingSink sink;
    LogToDebug(c.threshold);
    StderrCapture capture;
    Emit(c.severity, "x");
    const std::string expected = Line(c.name, "x");
    EXPECT_EQ(capture.Take(), c.on_stderr ? expected : "");
    ASSERT_EQ(sink.lines().size(), 1u);
    EXPECT_EQ(sink.lines()[0].first, expected);
    // The sink gets the number as it was passed, even where the text says UNKNOWN.
    EXPECT_EQ(sink.lines()[0].second, static_cast<LoggingSeverity>(c.severity));
  }
}

TEST(LogMessageTest, DefaultThresholdKeepsStandardErrorQuietWithoutASink) {
  EXPECT_EQ(LogMessage::DebugLevel(), LS_NONE);
  EXPECT_EQ(LogMessage::GetLogSink(), nullptr);
  StderrCapture capture;
  Emit(LS_ERROR, "nobody hears this");
  EXPECT_EQ(capture.Take(), "");
}

TEST(LogMessageTest, NullFileOrFunctionEndsTheLineAtThatFieldAndIsStillDelivered) {
  RecordingSink sink;
  // The missing file name stops the line right after the bracket that would open its field, so the
  // function, the number, the streamed text and the newline are all absent.
  LogMessage(nullptr, "Run", 7, LS_INFO).stream() << "dropped " << 42;
  LogMessage("a.cpp", nullptr, 7, LS_WARNING).stream() << "dropped " << 42;
  LogMessage(nullptr, nullptr, 7, LS_ERROR).stream() << "dropped";
  EXPECT_EQ(sink.texts(), (std::vector<std::string>{"[hv_utility][INFO][",
                                                     "[hv_utility][WARNING][a.cpp][",
                                                     "[hv_utility][ERROR]["}));
}

// Memory that runs out while a line is built: the line is dropped whole rather than passed on
// cut short without its end, and the end of the line, a destructor, never ends the process.
TEST(LogMessageTest, ALineThatCannotBeBuiltForWantOfMemoryIsDropped) {
  const std::string long_text(4096, 'x');  // more than the stream holds before it grows
  struct Case {
    const char* name;
    bool short_while_streaming;
    bool short_at_the_end;
  };
  const Case cases[] = {
      {"text cut short", true, false},
      {"line end and copy refused", false, true},
      {"both", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    // Held on the heap so that reset() can run the destructor at a chosen moment, inside or
    // outside the shortage.
    auto line = std::make_unique<LogMessage>("src/x.cpp", "Run", 12, LS_ERROR);
    line->stream() << "begun ";
    int refused = 0;
    {
      ScopedAllocationFailure shortage;
      if (c.short_while_streaming) line->stream() << long_text;
      // The count is read while the shortage object still exists, since it ends with this block.
      refused = shortage.Refused();
    }
    // With memory available the long text goes in whole, so in this case the refusals can come
    // only from ending the line.
    if (!c.short_while_streaming) line->stream() << long_text;
    {
      ScopedAllocationFailure shortage;
      if (c.short_at_the_end) line.reset();
      refused += shortage.Refused();
    }
    // Does nothing if the line already ended during the shortage. Otherwise it ends here with
    // memory back, and the text that was cut short must still not be delivered.
    line.reset();
    // Shows that an allocation really was refused; without it the case could pass without meeting
    // a shortage.
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(sink.lines().empty()) << sink.texts()[0];
    // A dropped line must leave nothing behind that affects the following one.
    Emit(LS_ERROR, "next");
    EXPECT_EQ(sink.texts(), std::vector<std::string>{Line("ERROR", "next")});
  }
}

TEST(LogMessageTest, MacroNamesTheCallSite) {
  RecordingSink sink;
  // The + 1 holds only while the logging statement is on the very next line, so nothing may be put
  // between the two.
  const int line = __LINE__ + 1;
  HV_LOG(ERROR) << "non-inited";
  // TestBody is the method into which GoogleTest puts the body of a TEST, hence the function name
  // in the line.
  const std::string expected = std::string("[hv_utility][ERROR][") + __FILE__ + "][TestBody][" +
                               std::to_string(line) + "]non-inited\n";
  EXPECT_EQ(sink.texts(), std::vector<std::string>{expected});
}

TEST(LogMessageTest, RemovingTheSinkStopsDelivery) {
  RecordingSink sink;
  EXPECT_EQ(SetLogSink(&sink), &sink);
  Emit(LS_VERBOSE, "one");
  // The result is the sink now in place, not the previous one: &sink was installed, yet nullptr
  // comes back.
  EXPECT_EQ(SetLogSink(nullptr), nullptr);
  Emit(LS_VERBOSE, "two");
  EXPECT_EQ(sink.messages(), std::vector<std::string>{"one"});
}

TEST(LogMessageTest, ConcurrentLinesReachTheSinkWhole) {
  RecordingSink sink;
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) HV_LOG(INFO) << "thread " << t << " line " << i;
    });
  }
  // Every writer has to finish before the messages are counted, 4 * 200 = 800 in all.
  for (std::thread& thread : threads) thread.join();
  const auto messages = sink.messages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> lines_per_thread(kThreads, 0);
  for (const std::string& message : messages) {
    int thread = -1, line = -1;
    char tail = 0;
    // Two conversions mean that nothing follows the second number. If two lines ran together, %c
    // would pick up the extra character and the result would be 3.
    ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d%c", &thread, &line, &tail), 2)
        << message;
    ASSERT_TRUE(thread >= 0 && thread < kThreads) << message;
    EXPECT_EQ(line, lines_per_thread[thread]++);  // each thread's lines arrive in order
  }
}

TEST(GenerateDebugLogStringTest, TextThatFitsIsKeptWholeWithoutWarning) {
  RecordingSink sink;
  char buf[8];
  // Seven characters and the terminator fill the 8 bytes exactly.
  EXPECT_TRUE(GenerateDebugLogString(buf, sizeof(buf), "%s=%d", "abcd", 42));  // 7 characters
  EXPECT_STREQ(buf, "abcd=42");
  EXPECT_TRUE(sink.lines().empty());
}

TEST(GenerateDebugLogStringTest, TooLongTextIsTruncatedAfterAWarning) {
  RecordingSink sink;
  char buf[8];
  // Eight characters would need 9 bytes, so the last one is lost to the terminator.
  EXPECT_FALSE(GenerateDebugLogString(buf, sizeof(buf), "%s", "abcdefgh"));  // 8 characters
  EXPECT_STREQ(buf, "abcdefg");
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].second, LS_WARNING);
  EXPECT_NE(sink.texts()[0].find("][GenerateDebugLogString]["), std::string::npos);
  EXPECT_EQ(sink.messages()[0], "buffer is not enough, buffer_size:8");
}

TEST(GenerateDebugLogStringTest, FormattedLogLineLongerThanTheBufferIsPrecededByTheWarning) {
  RecordingSink sink;
  const std::string path(2000, 'p');
  // The fixed part has 33 characters, so with the path the text needs 2033. The buffer of 1024
  // keeps 1023 of them, the last 990 being from the path.
  HV_LOGF(ERROR, "model desc doesn't exist, path = %s", path.c_str());
  const auto lines = sink.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].second, LS_WARNING);
  EXPECT_EQ(sink.messages()[0], "buffer is not enough, buffer_size:1024");
  EXPECT_EQ(lines[1].second, LS_ERROR);
  const std::string message = sink.messages()[1];
  EXPECT_EQ(message.size(), 1023u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(message.rfind("model desc doesn't exist, path = ppp", 0), 0u);
}

TEST(LogProfileTest, AppendsTheDurationToTheCallersText) {
  RecordingSink sink;
  { HV_LOG_PROFILE(INFO, profile) << "DetectFace, size = " << 3; }
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.lines()[0].second, LS_INFO);
  long long ms = -1, us = -1;
  char tail[8] = {};
  // %7s stores at most 7 characters and a terminator, which just fits tail. It also catches
  // anything printed right after "us".
  ASSERT_EQ(
      std::sscanf(sink.messages()[0].c_str(),
                  "[Profiling]DetectFace, size = 3, duration %lld ms, %lld us%7s", &ms, &us, tail),
      3)
      << sink.messages()[0];
  EXPECT_STREQ(tail, ".");
  EXPECT_GE(ms, 0);
  // The microseconds are the whole duration, not the remainder after the milliseconds.
  EXPECT_GE(us, ms * 1000);
}

}  // namespace
}  // namespace hv_utility
