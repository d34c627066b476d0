// Adds a run's log file to the trouble-shooting index of the TroubleShoot folder, which every
// program of the SDK (and the client loader) reads, merges and replaces in turn under the
// folder's lock file.
//
// Merging means reading the whole index, which grows with every run, so a program does not wait
// for the lock to merge its own name alone: it first leaves an entry of its own in the folder
// (".entry.<suffix>", a one-member index), and whichever program holds the lock merges every
// entry it finds there and removes them. A program is done once its entry is gone, whether it
// merged it or another program did; so programs that start together wait for about one merge,
// not one merge each. An entry left by a program that gave up (or ended) is merged by the next
// one.
#pragma once

#include <chrono>
#include <string>

#include "hv_utility/file/shared_folder.h"

namespace Logger {

class TroubleShootingIndexWriter {
 public:
  static constexpr const char kIndexName[] = "data.json";
  static constexpr const char kLockName[] = "data.lock";
  static constexpr const char kEntryPrefix[] = ".entry.";
  static constexpr std::chrono::milliseconds kDefaultLimit{10000};

  explicit TroubleShootingIndexWriter(const hv_utility::fileutils::SharedFolder& folder,
                                      std::chrono::milliseconds limit = kDefaultLimit)
      : folder_(folder), limit_(limit) {}

  // True once the index lists `log_file` for `executable`. Otherwise the index is left as it is
  // and a line on standard error says why, unless the index itself is unusable (not a non-empty
  // JSON object, or the executable's member no array), which leaves it silently, as before.
  bool Add(const std::string& executable, const std::string& log_file);

 private:
  enum class Merge { kListed, kNotListed, kFailed };
  // Under the lock: the index and every entry merged; `own` among them.
  Merge MergeEntries(const std::string& own);
  // The index's text, or the first of its numbered stand-ins that can be read when it cannot;
  // false when none can.
  bool ReadIndex(std::string* name, std::string* text, bool* is_new);
  // Whether the entry `own` is gone from the folder: merged by whichever program took it.
  bool EntryGone(const std::string& own) const;

  const hv_utility::fileutils::SharedFolder& folder_;
  const std::chrono::milliseconds limit_;
};

}  // namespace Logger
