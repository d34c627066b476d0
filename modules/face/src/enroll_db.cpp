/*
 * Stores face embeddings with their subjects and instances, and finds the best matching subjects
 * for a face. While the database is open, features sit in embeddingBuffer, where Insert appends
 * and ExactSearch compares them one by one; once consolidated, they live in the Annoy index and
 * Insert refuses. An instance ID is the feature's position in either store, so features and ID
 * maps must grow together. Saving features consolidates, loading them leaves the database
 * consolidated, and UnConsolidate reopens it. LoadDB and ExportDB handle the feature file and the
 * JSON metadata as a pair.
 */
#include "enroll_db.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <queue>
#include <stdexcept>
#include <utility>

#include "checked_dot_index.h"
#include "dir_utils.h"
#include "file_utils.h"
#include "log_utils.h"
#include "object_ids.h"
#include "staged_file.h"
#include "zel_types.h"

namespace qoral::kovis {

// Fixes the dimension at kEmbeddingSize. Annoy's files do not record theirs, so a file must be
// read with the dimension it was written with.
class EnrollDB::Index : public CheckedDotIndex {
 public:
  Index() : CheckedDotIndex(kEmbeddingSize) {}
};

namespace {

using nlohmann::json;

// The database folder is shared with the owner's group; its files stay the
// owner's alone.
constexpr uint32_t kDatabaseDirMode = 0770;

// The system's monotonic clock in milliseconds.
uint64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Whole milliseconds, rounded down: 12 s and 345678901 ns give 12345.
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

template <typename T>
void ReadKey(const json& root, const std::string& key, T& member) {
  // An absent key makes at throw and a value of the wrong type makes get throw; LoadMetaData
  // catches both and drops what was read so far.
  member = root.at(key).get<T>();
}

}  // namespace

EnrollDB::EnrollDB() : index(std::make_unique<Index>()) {}

// Nothing is written here: changes not saved or exported before are gone.
EnrollDB::~EnrollDB() { Finalize(); }

// ---- Queries ---------------------------------------------------------------

uint32_t EnrollDB::GetSubjectIdByInstanceId(uint32_t instanceId) const {
  // Throws std::out_of_range for an instance without a subject, which is why SearchSubjects asks
  // IsInstanceEnrolled first.
  return instanceIdToSubjectId.at(instanceId);
}

uint32_t EnrollDB::NumberOfEmbedding() const {
  // Asks the store that is current: while the database is open, the index may lack features added
  // to the buffer.
  if (consolidated) return static_cast<uint32_t>(index->get_n_items());
  return static_cast<uint32_t>(embeddingBuffer.size());
}

bool EnrollDB::IsEnrolled(uint32_t subjectId) const {
  return enrolledSubjectIds.count(subjectId) > 0;
}

bool EnrollDB::IsEnrolled(const std::string& subjectName) const {
  return subjectNameToId.count(subjectName) > 0;
}

bool EnrollDB::IsInstanceEnrolled(uint32_t instanceId) const {
  // Both tests are needed: BuildSubjectAndInstanceRelation can record an instance whose feature is
  // not stored yet.
  return instanceId < NumberOfEmbedding() && instanceIdToSubjectId.count(instanceId) > 0;
}

bool EnrollDB::IsUniqueIdExist(uint64_t uniqueId) const {
  return uniqueIdToInstanceId.count(uniqueId) > 0;
}

bool EnrollDB::IsInstanceNameExist(uint32_t instanceId) const {
  return instanceIdToName.count(instanceId) > 0;
}

bool EnrollDB::IsInstanceSearchable(uint32_t instanceId) const {
  return ignoredInstanceIds.count(instanceId) == 0;
}

const std::string& EnrollDB::GetSubjectName(uint32_t subjectId) const {
  // The reference points into the map and ends with ClearMetaData, so copy the name before a load
  // or Finalize. An unknown ID throws.
  return subjectIdToName.at(subjectId);
}

const std::string& EnrollDB::GetInstanceName(uint32_t instanceId) const {
  return instanceIdToName.at(instanceId);
}

uint32_t EnrollDB::GetSubjectId(const std::string& subjectName) const {
  return subjectNameToId.at(subjectName);
}

std::unordered_set<uint32_t> EnrollDB::GetInstanceSetBySubjectId(uint32_t subjectId) const {
  const auto found = subjectInstances.find(subjectId);
  return found == subjectInstances.end() ? std::unordered_set<uint32_t>{} : found->second;
}

uint32_t EnrollDB::NumberOfInstanceBySubject(uint32_t subjectId) const {
  if (!IsEnrolled(subjectId)) return 0;
  const auto found = subjectInstances.find(subjectId);
  return found == subjectInstances.end() ? 0 : static_cast<uint32_t>(found->second.size());
}

std::vector<uint32_t> EnrollDB::GetInstanceIdsBySubjectId(uint32_t subjectId) const {
  const auto found = subjectInstances.find(subjectId);
  if (found == subjectInstances.end()) return {};
  // Taken from an unordered set, so callers cannot rely on the order.
  return {found->second.begin(), found->second.end()};
}

std::vector<uint32_t> EnrollDB::GetInstanceIdsBySubjectName(const std::string& subjectName) const {
  const auto found = subjectNameToId.find(subjectName);
  if (found == subjectNameToId.end()) return {};
  return GetInstanceIdsBySubjectId(found->second);
}

// ---- Changes ---------------------------------------------------------------

bool EnrollDB::EmplaceSubject(const std::string& subjectName) {
  // False means that the name is taken; no ID is used up then, and Insert looks up the existing
  // one.
  if (IsEnrolled(subjectName)) return false;
  const uint32_t subjectId = nextSubjectId++;
  enrolledSubjectIds.insert(subjectId);
  subjectNameToId[subjectName] = subjectId;
  subjectIdToName[subjectId] = subjectName;
  metaDirty = true;
  return true;
}

bool EnrollDB::BuildSubjectAndInstanceRelation(uint32_t subjectId, uint32_t instanceId) {
  // An instance belongs to one subject only, also while its feature is not
  // stored yet.
  const auto previous = instanceIdToSubjectId.find(instanceId);
  if (previous != instanceIdToSubjectId.end() && previous->second != subjectId) {
    // Moving instance 7 from subject 2 to subject 5 erases it from the set of 2 here; otherwise
    // both subjects would count it.
    const auto previousSet = subjectInstances.find(previous->second);
    if (previousSet != subjectInstances.end()) previousSet->second.erase(instanceId);
  }
  instanceIdToSubjectId[instanceId] = subjectId;
  subjectInstances[subjectId].insert(instanceId);
  metaDirty = true;
  return true;
}

bool EnrollDB::AssignInstanceName(const std::string& instanceName, uint32_t instanceId) {
  const auto previous = instanceIdToName.find(instanceId);
  if (previous != instanceIdToName.end()) {
    QORAL_LOG_CV(warn, "Rename the instance {} to {}", previous->second, instanceName);
  }
  instanceIdToName[instanceId] = instanceName;
  metaDirty = true;
  return true;
}

// Expects an open database and kEmbeddingSize readable floats. The feature is appended and
// numInstances raised together, which keeps the buffer position equal to the instance ID.
bool EnrollDB::EmplaceInstance(uint64_t uniqueId, const float* embedding) {
  if (embedding == nullptr) return false;
  const uint32_t instanceId = numInstances;
  embeddingBuffer.emplace_back(embedding, embedding + kEmbeddingSize);
  instanceIdToUniqueId[instanceId] = uniqueId;
  uniqueIdToInstanceId[uniqueId] = instanceId;
  NoteUniqueId(uniqueId);
  embeddingDirty = true;
  ++numInstances;
  return true;
}

bool EnrollDB::SetVerification(uint64_t uniqueId, bool verified) {
  if (!IsUniqueIdExist(uniqueId)) return false;
  if (verified) {
    verifiedUniqueIds.insert(uniqueId);
  } else {
    verifiedUniqueIds.erase(uniqueId);
  }
  return true;
}

bool EnrollDB::Insert(uint64_t uniqueId, const float* embedding, const std::string& subjectName,
                      const std::string& instanceName, bool verified) {
  // Consolidation empties the buffer: with 10 features in the index, the next one would get ID 10
  // but buffer position 0.
  if (consolidated) {
    QORAL_LOG_CV(warn, "database was consolidated, insert operations are forbidden");
    return false;
  }
  // Tested before the subject is created, so a refused call leaves no names or relations without a
  // feature.
  if (embedding == nullptr) return false;
  const uint32_t instanceId = numInstances;
  // The ID a new subject will get, read before EmplaceSubject moves the counter on. With the
  // counter at 3, a new name gets 3 and a known name keeps its own ID.
  uint32_t subjectId = nextSubjectId;
  if (!EmplaceSubject(subjectName)) subjectId = GetSubjectId(subjectName);
  BuildSubjectAndInstanceRelation(subjectId, instanceId);
  AssignInstanceName(instanceName, instanceId);
  EmplaceInstance(uniqueId, embedding);
  // Has to follow EmplaceInstance, because SetVerification refuses a unique ID that is not
  // registered.
  SetVerification(uniqueId, verified);
  return true;
}

bool EnrollDB::InsertIDs(const ObjectIDs& face, const std::string& enrollName,
                         const std::string& instanceName) {
  if (consolidated) {
    QORAL_LOG_CV(warn, "database was consolidated, insert operations are forbidden");
    return false;
  }
  const std::string& subjectName = enrollName.empty() ? face.subjectName : enrollName;
  if (subjectName.empty()) {
    QORAL_LOG_CV(warn, "{}:{} enrollName is not given, insert failed", enrollName, instanceName);
    return false;
  }
  // An unnamed instance is called after the ID it will get: with 12 instances stored, its name is
  // "12".
  const std::string name = instanceName.empty() ? std::to_string(numInstances) : instanceName;
  if (IsEnrolled(subjectName)) {
    // Instance names need to differ only within one subject; the same name under another subject
    // is accepted.
    for (const uint32_t instanceId : GetInstanceIdsBySubjectName(subjectName)) {
      const auto named = instanceIdToName.find(instanceId);
      if (named != instanceIdToName.end() && named->second == name) {
        QORAL_LOG_CV(warn, "Skip {}:{}, already registered.", subjectName, name);
        return false;
      }
    }
  }
  // Too short a vector would be read past its end. A longer one passes, and its first
  // kEmbeddingSize values are stored.
  if (face.embedding.size() < static_cast<size_t>(kEmbeddingSize)) {
    QORAL_LOG_CV(warn, "{}:{} embedding holds {} values instead of {}, insert failed", subjectName,
                 name, face.embedding.size(), kEmbeddingSize);
    return false;
  }
  return Insert(NextUniqueId(), face.embedding.data(), subjectName, name, face.flagA);
}

void EnrollDB::NoteUniqueId(uint64_t uniqueId) {
  // Must precede the insert: an empty set tells that largestUniqueId holds no real ID yet and has
  // to be replaced, not compared.
  largestUniqueId = uniqueIds.empty() ? uniqueId : std::max(largestUniqueId, uniqueId);
  uniqueIds.insert(uniqueId);
}

uint64_t EnrollDB::NextUniqueId() const {
  // With 9000 as the largest ID, a clock at 5000 gives 9001 and a clock at 9500 gives 9500. The
  // loop matters only when largestUniqueId + 1 wraps to 0.
  uint64_t uniqueId = NowMs();
  // The clock alone repeats within a millisecond and restarts with the system.
  if (!uniqueIds.empty()) uniqueId = std::max(uniqueId, largestUniqueId + 1);
  while (uniqueIds.count(uniqueId) > 0) ++uniqueId;
  return uniqueId;
}

// ---- Files -----------------------------------------------------------------

bool EnrollDB::LoadEmbeddingData(const std::string& path) {
  // A missing file leaves the current features in place, while a file that LoadChecked refuses
  // leaves none, since clearing comes first.
  if (!IsFileExist(path)) return false;
  ClearEmbeddingData();
  if (!index->LoadChecked(path)) {
    QORAL_LOG_CV(err, "Load embedding from {} failed", path);
    return false;
  }
  consolidated = true;
  embeddingDirty = false;
  embeddingPath = path;
  return true;
}

bool EnrollDB::LoadMetaData(const std::string& path) {
  if (!IsFileExist(path)) return false;
  ClearMetaData();
  metaPath = path;
  try {
    return ReadMetaFile(path);
  } catch (const std::exception& error) {
    // Half of a file is worse than none: the relations would not hold.
    ClearMetaData();
    QORAL_LOG_CV(err, "Load meta from {} failed, reason {}", path, error.what());
    return false;
  }
}

bool EnrollDB::ReadMetaFile(const std::string& file) {
  FileDescriptor descriptor = OpenRegularFileForReading(file);
  std::FILE* stream = descriptor.IsOpen() ? fdopen(descriptor.Get(), "rb") : nullptr;
  if (stream == nullptr) throw std::runtime_error("cannot open the file");
  // The stream owns the descriptor from here and fclose closes it; a second close could hit a file
  // opened meanwhile. If fdopen fails, the descriptor object still owns it.
  descriptor.Release();
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(stream, std::fclose);
  const json root = json::parse(stream);
  ReadKey(root, kKeyEnrolledSubjectIds, enrolledSubjectIds);
  ReadKey(root, kKeyEnrolledSubjectRelationMap, subjectInstances);
  ReadKey(root, kKeyInstanceIdToUniqueIdMap, instanceIdToUniqueId);
  ReadKey(root, kKeyInstanceIdToNameMap, instanceIdToName);
  ReadKey(root, kKeyInstanceIdToSubjectIdMap, instanceIdToSubjectId);
  ReadKey(root, kKeyIgnoredInstanceIds, ignoredInstanceIds);
  ReadKey(root, kKeyIgnoredSubjectIds, ignoredSubjectIds);
  ReadKey(root, kKeySubjectIdToNameMap, subjectIdToName);
  // The one optional key: a file without it loads with no verified IDs.
  if (root.is_object() && root.contains(kKeyVerifiedUniqueIds)) {
    ReadKey(root, kKeyVerifiedUniqueIds, verifiedUniqueIds);
  }
  // The reverse maps and uniqueIds are not stored in the file but rebuilt here, so they cannot
  // disagree with the stored maps.
  for (const auto& [subjectId, subjectName] : subjectIdToName) {
    subjectNameToId[subjectName] = subjectId;
  }
  for (const auto& [instanceId, uniqueId] : instanceIdToUniqueId) {
    NoteUniqueId(uniqueId);
    uniqueIdToInstanceId[uniqueId] = instanceId;
  }
  return true;
}

bool EnrollDB::LoadDB(const std::string& directory) {
  const std::string embeddingFile = directory + kPathDelimiter + kFaceEnrollDatabaseName;
  const std::string metaFile = directory + kPathDelimiter + kFaceEnrollDatabaseIndexName;
  // Looking for both files first means that a missing one leaves the loaded database untouched; a
  // failure after this point empties it.
  if (!IsFileExist(embeddingFile) || !IsFileExist(metaFile)) {
    QORAL_LOG_CV(warn, "Failed to load EnrollDB (no zelface.db or zelface.json)");
    return false;
  }
  // Features without their names (or names without features) would make
  // every search find nothing while the database reports itself loaded.
  if (!LoadEmbeddingData(embeddingFile) || !LoadMetaData(metaFile)) {
    QORAL_LOG_CV(warn, "Failed to load EnrollDB from {}", directory);
    Release();
    return false;
  }
  FastMoveTops();
  return true;
}

bool EnrollDB::SaveEmbeddingData(const std::string& path) {
  StagedFile file(path);
  // Path and dirty flag change only after Commit succeeds, so a failed save still counts as
  // unsaved.
  if (!WriteEmbeddingFile(file) || !file.Commit()) return false;
  embeddingPath = path;
  embeddingDirty = false;
  return true;
}

bool EnrollDB::SaveMetaData(const std::string& path) {
  StagedFile file(path);
  if (!WriteMetaFile(file) || !file.Commit()) return false;
  metaPath = path;
  metaDirty = false;
  return true;
}

bool EnrollDB::ExportDB(const std::string& directory) {
  if (!IsDirExist(directory)) MkDir(directory, kDatabaseDirMode, false);
  // Both files are complete before either replaces its old version, so a
  // failed write leaves the previous pair as it was; only a failure of the
  // second rename in the same folder could part them.
  StagedFile embeddingFile(directory + kPathDelimiter + kFaceEnrollDatabaseName);
  StagedFile metaFile(directory + kPathDelimiter + kFaceEnrollDatabaseIndexName);
  const bool embeddingWritten = WriteEmbeddingFile(embeddingFile);
  const bool metaWritten = WriteMetaFile(metaFile);
  if (!embeddingWritten || !metaWritten) return false;
  if (!embeddingFile.Commit() || !metaFile.Commit()) return false;
  embeddingPath = embeddingFile.FinalPath();
  embeddingDirty = false;
  metaPath = metaFile.FinalPath();
  metaDirty = false;
  return true;
}

bool EnrollDB::WriteEmbeddingFile(StagedFile& file) {
  // Lasts beyond the call: after a save, even a failed one, Insert refuses until UnConsolidate is
  // called.
  if (!consolidated) Consolidate();
  if (!file.IsOpen()) return false;
  // Annoy writes the nodes and maps the written file in place of the index;
  // it opens by name, so it is given one for the staged file itself.
  return index->save(file.WriterPath().c_str(), false);
}

bool EnrollDB::WriteMetaFile(StagedFile& file) const {
  // ReadMetaFile reads back each key written here. Making a further key mandatory there would turn
  // away files that lack it.
  json root = json::object();
  root[kKeyEnrolledSubjectIds] = enrolledSubjectIds;
  root[kKeyEnrolledSubjectRelationMap] = subjectInstances;
  root[kKeyIgnoredSubjectIds] = ignoredSubjectIds;
  root[kKeyIgnoredInstanceIds] = ignoredInstanceIds;
  root[kKeyInstanceIdToNameMap] = instanceIdToName;
  root[kKeyInstanceIdToSubjectIdMap] = instanceIdToSubjectId;
  root[kKeyInstanceIdToUniqueIdMap] = instanceIdToUniqueId;
  root[kKeySubjectIdToNameMap] = subjectIdToName;
  root[kKeyVerifiedUniqueIds] = verifiedUniqueIds;
  // Throws for names that are not valid UTF-8, before anything is written.
  return file.Write(root.dump());
}

bool EnrollDB::ClearEmbeddingData() {
  embeddingBuffer.clear();
  index->unload();
  consolidated = false;
  embeddingDirty = true;
  return true;
}

// Leaves numInstances, nextSubjectId and metaDirty alone; Finalize resets them.
bool EnrollDB::ClearMetaData() {
  ignoredInstanceIds.clear();
  instanceIdToUniqueId.clear();
  instanceIdToName.clear();
  uniqueIds.clear();
  verifiedUniqueIds.clear();
  enrolledSubjectIds.clear();
  ignoredSubjectIds.clear();
  instanceIdToSubjectId.clear();
  subjectInstances.clear();
  subjectNameToId.clear();
  subjectIdToName.clear();
  uniqueIdToInstanceId.clear();
  largestUniqueId = 0;
  return true;
}

bool EnrollDB::Finalize() {
  ClearMetaData();
  ClearEmbeddingData();
  consolidated = false;
  // The flags are set after the clearing calls because ClearEmbeddingData marks the features as
  // changed.
  metaDirty = false;
  embeddingDirty = false;
  numInstances = 0;
  nextSubjectId = 0;
  return true;
}

bool EnrollDB::Release() {
  Finalize();
  // The difference from Finalize: the emptied database counts as changed.
  metaDirty = true;
  embeddingDirty = true;
  return true;
}

// Moves the counters past the loaded IDs so that later inserts do not reuse them: subjects 0, 1
// and 4 with 100 features give nextSubjectId 5 and numInstances 100.
bool EnrollDB::FastMoveTops() {
  if (!enrolledSubjectIds.empty()) {
    nextSubjectId = *std::max_element(enrolledSubjectIds.begin(), enrolledSubjectIds.end()) + 1;
  }
  numInstances = NumberOfEmbedding();
  return true;
}

// ---- Storage states --------------------------------------------------------

bool EnrollDB::Consolidate() {
  // The buffer of a consolidated database is empty: building from it again
  // would throw every feature away.
  if (consolidated) return true;
  // UnConsolidate leaves a copy of the features in the index, so it is emptied before the buffer,
  // which may have grown since, is copied in.
  index->unload();
  CopyBufferToDatabase();
  // A fresh index is never loaded, so neither call can meet Annoy's
  // "loaded index" refusals.
  index->unbuild();
  // The -1 lets Annoy build with all processor cores.
  index->build(numTrees, -1);
  consolidated = true;
  embeddingBuffer.clear();
  return true;
}

bool EnrollDB::UnConsolidate() {
  if (!consolidated) return true;
  embeddingBuffer.clear();
  // The features must be read out before unload drops the index. Item numbers become buffer
  // positions, so instance IDs stay valid.
  CopyDatabaseToBuffer();
  index->unload();
  CopyBufferToDatabase();
  consolidated = false;
  return true;
}

bool EnrollDB::CopyBufferToDatabase() {
  bool added = true;
  for (size_t i = 0; i < embeddingBuffer.size(); ++i) {
    // add_item stands left of the && so that one failure does not keep the later features from
    // being added.
    added = index->add_item(static_cast<int32_t>(i), embeddingBuffer[i].data()) && added;
  }
  return added;
}

bool EnrollDB::CopyDatabaseToBuffer() {
  const int32_t items = index->get_n_items();
  // A negative count would become a huge size in the cast. The rows get their full length here
  // because get_item writes straight into them.
  embeddingBuffer.assign(static_cast<size_t>(std::max(items, 0)), Embedding(kEmbeddingSize));
  for (int32_t i = 0; i < items; ++i) index->get_item(i, embeddingBuffer[i].data());
  return true;
}

// ---- Search ----------------------------------------------------------------

bool EnrollDB::ExactSearch(const float* query, uint32_t k, std::vector<float>& similarities,
                           std::vector<int32_t>& ids, float offset) const {
  // Largest (-similarity, id) on top: popping it drops the worst candidate,
  // and of equal ones the larger id.
  std::priority_queue<std::pair<float, int32_t>> best;
  // The buffer holds the features only while the database is open.
  for (size_t i = 0; i < embeddingBuffer.size(); ++i) {
    const float* row = embeddingBuffer[i].data();
    float dot = 0.0f;
    for (int j = 0; j < kEmbeddingSize; ++j) dot = std::fma(row[j], query[j], dot);
    // With k = 2 and similarities 1.6, 1.2 and 1.4, the heap holds -1.6, -1.2 and -1.4; its top,
    // -1.2, is dropped.
    best.emplace(-(offset + dot), static_cast<int32_t>(i));
    if (best.size() > k) best.pop();
  }
  // Emptying the heap yields the least similar first, here 1.4 and then 1.6; Annoy's results in
  // FastSearch run the other way.
  for (; !best.empty(); best.pop()) {
    similarities.push_back(-best.top().first);
    ids.push_back(best.top().second);
  }
  return true;
}

bool EnrollDB::FastSearch(const float* query, uint32_t k, std::vector<float>& similarities,
                          std::vector<int32_t>& ids, float offset) const {
  // Annoy appends to both lists, so only entries from here on are new and get the offset.
  const size_t first = similarities.size();
  // The -1 leaves the search effort to Annoy, k times the number of trees. The search is
  // approximate and can miss a close feature.
  index->get_nns_by_vector(query, k, -1, &ids, &similarities);
  for (size_t i = first; i < similarities.size(); ++i) similarities[i] += offset;
  return true;
}

bool EnrollDB::Search(const float* query, uint32_t k, std::vector<float>& similarities,
                      std::vector<int32_t>& ids) const {
  // Both ways add the same 1 to the dot product, so a threshold keeps its meaning when the
  // database is consolidated: a dot product of 0.6 reads 1.6.
  if (consolidated) return FastSearch(query, k, similarities, ids, 1.0f);
  return ExactSearch(query, k, similarities, ids, 1.0f);
}

// True does not mean that a subject was found. A skipped search or one without candidates leaves
// `result` as passed in; otherwise it is replaced, possibly by an empty list.
bool EnrollDB::SearchSubjects(const std::shared_ptr<ObjectIDs>& face, float threshold, uint32_t k,
                              std::vector<RetrievedSubjectInfo>& result) const {
  constexpr uint64_t kCandidatesPerSubject = 40;
  if (!face || face->embedding.size() < static_cast<size_t>(kEmbeddingSize)) {
    QORAL_LOG_CV(warn, "Search skipped: the face holds {} embedding values instead of {}",
                 face ? face->embedding.size() : 0, kEmbeddingSize);
    return true;
  }
  // Several instances can belong to one subject, so more are fetched than subjects wanted: k = 3
  // asks for 120. The 64-bit product is capped before the cast, so a large k cannot wrap.
  const auto wanted = static_cast<uint32_t>(
      std::min<uint64_t>(kCandidatesPerSubject * k, std::numeric_limits<uint32_t>::max()));
  std::vector<float> similarities;
  std::vector<int32_t> ids;
  Search(face->embedding.data(), wanted, similarities, ids);
  const size_t candidates = std::min<size_t>(wanted, ids.size());
  if (candidates == 0) return true;

  std::map<uint32_t, RetrievedSubjectInfo> subjects;
  for (size_t c = 0; c < candidates; ++c) {
    const auto instanceId = static_cast<uint32_t>(ids[c]);
    // Also keeps GetSubjectIdByInstanceId from throwing for a feature without metadata.
    if (!IsInstanceEnrolled(instanceId) || !IsInstanceSearchable(instanceId)) continue;
    // Written as a negation so that a NaN similarity is skipped too; a value equal to the
    // threshold does not count.
    if (!(similarities[c] > threshold)) continue;
    const uint32_t subjectId = GetSubjectIdByInstanceId(instanceId);
    auto [entry, created] = subjects.try_emplace(subjectId);
    if (created) {
      entry->second.subjectId = subjectId;
      entry->second.subjectName = GetSubjectName(subjectId);
      // NumberOfInstanceBySubject gives 0 for a subject missing from enrolledSubjectIds, yet one
      // of its instances has just matched.
      entry->second.instanceCount = std::max(NumberOfInstanceBySubject(subjectId), 1u);
      entry->second.topK = k;
    }
    entry->second.Push(similarities[c]);
  }

  // The top of the heap is the lowest-ranked subject kept.
  const auto ranksHigher = [](const RetrievedSubjectInfo& a, const RetrievedSubjectInfo& b) {
    return RanksAtLeastAsHigh(a, b);
  };
  std::priority_queue<RetrievedSubjectInfo, std::vector<RetrievedSubjectInfo>,
                      decltype(ranksHigher)>
      kept(ranksHigher);
  for (auto& [subjectId, info] : subjects) {
    // k = 0 does not get this far, since it leaves no candidates, so top() is not called on an
    // empty heap.
    if (kept.size() < k) {
      kept.push(std::move(info));
    } else if (RanksAtLeastAsHigh(info, kept.top())) {
      kept.pop();
      kept.push(std::move(info));
    }
  }
  result.clear();
  // The heap gives up its lowest-ranked subject first, so the list is reversed to put the best
  // first.
  for (; !kept.empty(); kept.pop()) result.push_back(kept.top());
  std::reverse(result.begin(), result.end());
  return true;
}

}  // namespace qoral::kovis
