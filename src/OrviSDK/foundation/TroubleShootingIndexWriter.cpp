#include "TroubleShootingIndexWriter.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "TroubleShootingIndex.h"
#include "hv_utility/file/shared_file_lock.h"

namespace Logger {
namespace {

namespace fu = hv_utility::fileutils;

constexpr int kIndexCandidateLimit = 100;
// The index grows by a name per run; an entry holds one.
constexpr uint64_t kIndexMaxSize = 64 << 20;
constexpr uint64_t kEntryMaxSize = 64 << 10;
// Entries merged in one turn at most, and bytes read from them, so that one turn stays short
// whatever the folder holds; what is left is merged in the next turns.
constexpr size_t kEntriesPerMerge = 1000;
constexpr uint64_t kEntryBytesPerMerge = 4 << 20;
constexpr const char kIndexConsequence[] = "the log index is left as it is";
constexpr const char kDroppedConsequence[] = "removed";

void ReportNoEntry(const std::string& path) {
  std::fprintf(stderr, "%s is no entry of the log index: %s\n", path.c_str(), kDroppedConsequence);
}

}  // namespace

bool TroubleShootingIndexWriter::Add(const std::string& executable, const std::string& log_file) {
  fu::SharedFileLock lock(folder_, kLockName);
  if (!lock.IsOpen()) {
    lock.Report(folder_.PathOf(kLockName), kIndexConsequence);
    return false;
  }
  std::string own;
  if (!folder_.AddFile(kEntryPrefix, TroubleShootingEntry(executable, log_file),
                       fu::kPrivateFileMode, &own)) {
    fu::ReportNotOpened(folder_.PathOf(kEntryPrefix), errno, kIndexConsequence);
    return false;
  }
  bool merged_elsewhere = false;
  const auto entry_gone = [&] { return merged_elsewhere = EntryGone(own); };
  if (!lock.Lock(limit_, entry_gone)) {
    if (merged_elsewhere) return true;
    lock.Report(folder_.PathOf(kLockName), "the entry is left for the next program to merge");
    return false;
  }
  const Merge merged = MergeEntries(own);
  lock.Unlock();
  if (merged == Merge::kFailed) folder_.RemoveFile(own);
  return merged == Merge::kListed;
}

TroubleShootingIndexWriter::Merge TroubleShootingIndexWriter::MergeEntries(
    const std::string& own) {
  std::string index_name;
  std::string existing;
  bool is_new = false;
  if (!ReadIndex(&index_name, &existing, &is_new)) return Merge::kFailed;
  std::vector<std::string> names = folder_.ListFiles(kEntryPrefix, kEntriesPerMerge);
  // This program's own entry is merged in every turn it takes.
  names.erase(std::remove(names.begin(), names.end(), own), names.end());
  if (names.size() >= kEntriesPerMerge) names.resize(kEntriesPerMerge - 1);
  names.insert(names.begin(), own);
  std::vector<std::string> entries;
  std::vector<std::string> read;
  std::vector<bool> reported;
  uint64_t bytes = 0;
  for (const std::string& name : names) {
    if (bytes >= kEntryBytesPerMerge) break;
    std::string text;
    const fu::SharedFileStatus status = folder_.ReadFile(name, kEntryMaxSize, &text);
    const bool too_large = status == fu::SharedFileStatus::kFailed && errno == EFBIG;
    // Whatever is no program's entry goes with the merged ones, so that it holds up no later turn.
    // One that cannot be read just now stays for a later turn.
    if (status == fu::SharedFileStatus::kNotRegular) {
      fu::ReportNotRegularFile(folder_.PathOf(name), kDroppedConsequence);
    } else if (too_large) {
      ReportNoEntry(folder_.PathOf(name));
    } else if (status != fu::SharedFileStatus::kOpened) {
      continue;
    }
    bytes += text.size();
    entries.push_back(status == fu::SharedFileStatus::kOpened ? text : std::string());
    read.push_back(name);
    reported.push_back(status != fu::SharedFileStatus::kOpened);
  }
  std::string updated;
  std::vector<EntryMerge> merged;
  if (!MergeTroubleShootingEntries(existing, is_new, entries, &updated, &merged)) {
    return Merge::kFailed;
  }
  if (!updated.empty() && !folder_.ReplaceFile(index_name, updated)) {
    fu::ReportNotOpened(folder_.PathOf(index_name), errno, kIndexConsequence);
    return Merge::kFailed;
  }
  for (size_t i = 0; i < read.size(); ++i) {
    if (merged[i] == EntryMerge::kRefused && !reported[i]) {
      ReportNoEntry(folder_.PathOf(read[i]));
    }
    folder_.RemoveFile(read[i]);
  }
  if (!read.empty() && read.front() == own) {
    return merged.front() == EntryMerge::kListed ? Merge::kListed : Merge::kNotListed;
  }
  // An own entry already gone was merged by the program that held the lock before.
  return EntryGone(own) ? Merge::kListed : Merge::kNotListed;
}

bool TroubleShootingIndexWriter::EntryGone(const std::string& own) const {
  fu::SharedFolder::FileIdentity identity;
  return folder_.Identify(own, &identity) == fu::SharedFileStatus::kMissing;
}

bool TroubleShootingIndexWriter::ReadIndex(std::string* name, std::string* text, bool* is_new) {
  *name = kIndexName;
  fu::SharedFileStatus read = folder_.ReadFile(*name, kIndexMaxSize, text);
  *is_new = read == fu::SharedFileStatus::kMissing;
  if (*is_new) return true;
  if (read == fu::SharedFileStatus::kNotRegular) {
    fu::ReportNotRegularFile(folder_.PathOf(*name), "left as it is");
  }
  for (int n = 1; read != fu::SharedFileStatus::kOpened && n <= kIndexCandidateLimit; ++n) {
    *name = "data.tmp." + std::to_string(n) + ".json";
    read = folder_.ReadFile(*name, kIndexMaxSize, text);
  }
  return read == fu::SharedFileStatus::kOpened;
}

}  // namespace Logger
