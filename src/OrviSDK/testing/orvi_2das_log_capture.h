// Captures the SDK's log lines while it lives, for tests of what the detectors report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "LogMessage.h"
#include "recording_sink.h"

namespace orvi_2das_test {

// One ERROR line: the function it came from and the text after its header.
struct LoggedFailure {
  std::string function;
  std::string text;
  // Both strings must match exactly, spacing included, so an expected text has to be written just
  // as it is logged.
  bool operator==(const LoggedFailure& other) const {
    return function == other.function && text == other.text;
  }
};

inline std::ostream& operator<<(std::ostream& out, const LoggedFailure& failure) {
  return out << failure.function << ": " << failure.text;
}

// The log sink is shared by the whole process, so captures must end in the reverse order of their
// creation. If an outer capture ended before an inner one, the inner destructor would reinstall a
// sink that no longer exists.
class Orvi2DASLogCapture {
 public:
  Orvi2DASLogCapture() : old_sink_(Logger::LogMessage::GetLogSink()) {
    Logger::LogMessage::SetLogSink(&sink_);
  }
  // Runs before sink_ is destroyed, so the logger stops pointing at it first.
  ~Orvi2DASLogCapture() { Logger::LogMessage::SetLogSink(old_sink_); }
  Orvi2DASLogCapture(const Orvi2DASLogCapture&) = delete;
  Orvi2DASLogCapture& operator=(const Orvi2DASLogCapture&) = delete;

  // The ERROR lines so far, header "[tag][ERROR][function][line]" split off, newline dropped.
  std::vector<LoggedFailure> Failures() {
    std::vector<LoggedFailure> failures;
    const auto records = sink_.Records();
    for (size_t i = seen_; i < records.size(); ++i) {
      const auto& record = records[i];
      if (record.second != hv_utility::LS_ERROR) continue;
      const std::string& line = record.first;
      const size_t severityEnd = line.find("][ERROR][");
      if (severityEnd == std::string::npos) continue;
      // Skips the 9 characters of the marker. For "[OrviSDK][ERROR][Initialize][42]bad size\n" the
      // marker is at 8, the function spans 17 to 27, the bracket after the line number is at 31,
      // and the text from 32 is "bad size" once the newline is dropped.
      const size_t functionStart = severityEnd + 9;
      const size_t functionEnd = line.find(']', functionStart);
      const size_t textStart = line.find(']', functionEnd + 1) + 1;
      std::string text = line.substr(textStart);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      failures.push_back({line.substr(functionStart, functionEnd - functionStart), text});
    }
    return failures;
  }
  // Forgets the lines so far.
  void Clear() { seen_ = sink_.Records().size(); }

 private:
  orvi_test::RecordingSink sink_;
  hv_utility::LogSink* old_sink_;
  // Index of the first record Failures looks at. Clear only moves it forward; the sink keeps its
  // older records, so indexes stay valid.
  size_t seen_ = 0;
};

// The standard texts of the codes these detectors report.
inline const char* Orvi2DASFailureText(int32_t code) {
  // Adjacent raw literals join into one string without a line break, so the space ending a piece
  // is part of the text. Codes with no case of their own, such as 0 or -3, reach the default.
  switch (code) {
    case -1:
      return R"({"Type":"Public", "Error":"Failed.", "Suggestion":""})";
    case -2:
      return R"({"Type":"Public", "Error":"Out of memory error.", "Suggestion":""})";
    case -4:
      return R"({"Type":"Public", "Error":"Invalid argument error.", )"
             R"("Suggestion":"*  Please check if the input arguments are correct."})";
    case -5:
      return R"({"Type":"Public", "Error":"Index out of range error.", )"
             R"("Suggestion":"*  Please check if the input arguments are correct."})";
    case -7:
      return R"({"Type":"Public", "Error":"Inconsistent data structure version error.", )"
             R"("Suggestion":"*  Please check if the version of SDK module and corresponding )"
             R"(header files is matched."})";
    case -8:
      return R"({"Type":"Public", "Error":"Not initialized error.", )"
             R"("Suggestion":"*  Please call Initialize function before using any other Orvi )"
             R"(API."})";
    case -9:
      return R"({"Type":"Public", "Error":"Configuration error.", "Suggestion":""})";
    default:
      return "";
  }
}

}  // namespace orvi_2das_test
