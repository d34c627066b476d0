// The enrollment database: enrolled subjects (persons with a unique name) and
// their instances (one enrolled face feature each), kept in one directory as
// an Annoy index of the features and a JSON file of ids, names and relations.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "retrieved_subject_info.h"

namespace qoral::kovis {

class StagedFile;
struct ObjectIDs;

// Not thread-safe: one owner uses it from one thread at a time.
class EnrollDB {
 public:
  static constexpr int kEmbeddingSize = 512;
  using Embedding = std::vector<float>;

  EnrollDB();
  ~EnrollDB();
  EnrollDB(const EnrollDB&) = delete;
  EnrollDB& operator=(const EnrollDB&) = delete;

  // Queries. The ones that return a value throw std::out_of_range for an
  // unknown id or name.
  uint32_t GetSubjectIdByInstanceId(uint32_t instanceId) const;
  uint32_t NumberOfEmbedding() const;
  bool IsEnrolled(uint32_t subjectId) const;
  bool IsEnrolled(const std::string& subjectName) const;
  bool IsInstanceEnrolled(uint32_t instanceId) const;
  bool IsUniqueIdExist(uint64_t uniqueId) const;
  bool IsInstanceNameExist(uint32_t instanceId) const;
  bool IsInstanceSearchable(uint32_t instanceId) const;
  const std::string& GetSubjectName(uint32_t subjectId) const;
  const std::string& GetInstanceName(uint32_t instanceId) const;
  uint32_t GetSubjectId(const std::string& subjectName) const;
  std::unordered_set<uint32_t> GetInstanceSetBySubjectId(uint32_t subjectId) const;
  uint32_t NumberOfInstanceBySubject(uint32_t subjectId) const;
  std::vector<uint32_t> GetInstanceIdsBySubjectId(uint32_t subjectId) const;
  std::vector<uint32_t> GetInstanceIdsBySubjectName(const std::string& subjectName) const;

  // Changes. Features are read as kEmbeddingSize floats from the pointer.
  bool EmplaceSubject(const std::string& subjectName);
  bool BuildSubjectAndInstanceRelation(uint32_t subjectId, uint32_t instanceId);
  bool AssignInstanceName(const std::string& instanceName, uint32_t instanceId);
  bool EmplaceInstance(uint64_t uniqueId, const float* embedding);
  bool SetVerification(uint64_t uniqueId, bool verified);
  bool Insert(uint64_t uniqueId, const float* embedding, const std::string& subjectName,
              const std::string& instanceName, bool verified);
  // Enrolls the record's embedding under `enrollName` (or the record's own
  // subject name) with a fresh unique id.
  bool InsertIDs(const ObjectIDs& face, const std::string& enrollName,
                 const std::string& instanceName);

  // Files. A save writes a temporary file beside the target and renames it
  // into place, so a failed save leaves the previous file as it was.
  bool LoadEmbeddingData(const std::string& path);
  bool LoadMetaData(const std::string& path);
  bool LoadDB(const std::string& directory);
  bool SaveEmbeddingData(const std::string& path);
  bool SaveMetaData(const std::string& path);
  bool ExportDB(const std::string& directory);

  bool ClearEmbeddingData();
  bool ClearMetaData();
  bool Finalize();
  bool Release();
  // Moves the id counters past everything stored, after a load.
  bool FastMoveTops();

  // Storage states: open (features in the buffer, inserts allowed, exact
  // search) or consolidated (features in the built index, inserts refused,
  // approximate search).
  bool IsConsolidated() const { return consolidated; }
  bool Consolidate();
  bool UnConsolidate();
  bool CopyBufferToDatabase();
  bool CopyDatabaseToBuffer();

  // Searches append the k best (similarity = offset + dot product, instance id)
  // pairs: the exact search in ascending order of similarity, the fast search
  // best first.
  bool ExactSearch(const float* query, uint32_t k, std::vector<float>& similarities,
                   std::vector<int32_t>& ids, float offset) const;
  bool FastSearch(const float* query, uint32_t k, std::vector<float>& similarities,
                  std::vector<int32_t>& ids, float offset) const;
  bool Search(const float* query, uint32_t k, std::vector<float>& similarities,
              std::vector<int32_t>& ids) const;
  // Ranks the subjects whose instances match the face above `threshold`, best
  // first, at most k of them. Leaves `result` untouched when nothing was found.
  bool SearchSubjects(const std::shared_ptr<ObjectIDs>& face, float threshold, uint32_t k,
                      std::vector<RetrievedSubjectInfo>& result) const;

 private:
  class Index;

  bool WriteEmbeddingFile(StagedFile& file);
  bool WriteMetaFile(StagedFile& file) const;
  bool ReadMetaFile(const std::string& file);
  void NoteUniqueId(uint64_t uniqueId);
  uint64_t NextUniqueId() const;

  int32_t numTrees = 20;
  std::string embeddingPath;
  std::string metaPath;
  std::unique_ptr<Index> index;
  bool consolidated = false;
  bool metaDirty = false;
  bool embeddingDirty = false;
  uint32_t numInstances = 0;
  std::vector<Embedding> embeddingBuffer;
  std::unordered_set<uint32_t> ignoredInstanceIds;
  std::unordered_map<uint32_t, uint64_t> instanceIdToUniqueId;
  std::unordered_map<uint32_t, std::string> instanceIdToName;
  std::unordered_set<uint64_t> uniqueIds;
  std::unordered_set<uint64_t> verifiedUniqueIds;
  uint32_t nextSubjectId = 0;
  std::unordered_set<uint32_t> enrolledSubjectIds;
  std::unordered_set<uint32_t> ignoredSubjectIds;
  std::unordered_map<uint32_t, uint32_t> instanceIdToSubjectId;
  std::unordered_map<uint32_t, std::unordered_set<uint32_t>> subjectInstances;
  std::unordered_map<std::string, uint32_t> subjectNameToId;
  std::unordered_map<uint32_t, std::string> subjectIdToName;
  std::unordered_map<uint64_t, uint32_t> uniqueIdToInstanceId;
  // The largest unique id stored, so that new ones never repeat an old one,
  // not even after the clock has restarted.
  uint64_t largestUniqueId = 0;
};

}  // namespace qoral::kovis
