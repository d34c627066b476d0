// The trouble-shooting index "data.json": per executable, the log files it wrote. Programs that
// start together each leave their own entry, a one-member index of the same form, and whichever
// of them holds the index's lock merges every entry it finds.
#pragma once

#include <string>
#include <vector>

namespace Logger {

// Adds `log_file` to the member `executable` of the index `existing` (empty for a new index)
// and stores the whole index, jsoncpp-styled with tabs, in *updated. False, leaving the index
// as it is, when `existing` is not a non-empty JSON object or its member is not an array.
bool AddToTroubleShootingIndex(const std::string& existing, bool is_new,
                               const std::string& executable, const std::string& log_file,
                               std::string* updated);

// The entry of one run: the index that lists `log_file` for `executable` alone.
std::string TroubleShootingEntry(const std::string& executable, const std::string& log_file);

// Reads an entry as TroubleShootingEntry writes it, and nothing else: strict JSON, an object of
// one member whose value is an array of one text. Anyone who may write the folder may leave a
// file at an entry's name, so any other shape is no entry.
bool ReadTroubleShootingEntry(const std::string& text, std::string* executable,
                              std::string* log_file);

// What merging one entry came to.
enum class EntryMerge {
  kListed,     // its name is in the index afterwards
  kNotListed,  // the index's member of its executable is no array, so nothing was added
  kRefused,    // not an entry (ReadTroubleShootingEntry)
};

// Merges the entries `entries` into the index `existing` as AddToTroubleShootingIndex adds one
// name at a time (each name listed once per executable), in time linear in the index and the
// entries. *updated receives the whole index when an entry added a name, and is left empty when
// nothing changed; (*merged)[i] tells what became of entry i. False, leaving the index as it is,
// when the index is unusable.
bool MergeTroubleShootingEntries(const std::string& existing, bool is_new,
                                 const std::vector<std::string>& entries, std::string* updated,
                                 std::vector<EntryMerge>* merged);

}  // namespace Logger
