// The recognizer's face and access databases: loading, matching one face
// against each, and building a database directory from a tree of face images.

#include <cstdio>
#include <exception>
#include <iomanip>
#include <sstream>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "dir_utils.h"
#include "file_utils.h"
#include "image_inference_status.h"
#include "log_utils.h"
#include "staged_file.h"
#include "zel_face_recognizer.h"

#include <cmath>

namespace qoral {
namespace kovis {

namespace {

constexpr float kMinHitRatio = 0.25f;
// Registration folders hold faces: their owner's alone.
constexpr uint32_t kRegistrationDirMode = 0700;
constexpr const char* kThumbnailDirName = "thumbnail";
constexpr const char* kRegistrationRecordName = "/not_enrolled.txt";

// Which pipeline loses its database search when a load fails, for the logs.
struct DatabaseRole {
  const char* name;      // "face" or "access"
  const char* pipeline;  // "ProcessFaceRoI" or "ProcessFaceUnlock"
};

// Loads `directory` into `db`; a failed or empty load leaves it released.
// Returns the number of embeddings loaded, 0 on failure.
uint32_t LoadDatabase(EnrollDB& db, const std::string& directory, const DatabaseRole& role) {
  if (!IsDirExist(directory)) {
    QORAL_LOG_CV(warn, "No {} db provided, disable db search in {}.", role.name, role.pipeline);
  }
  if (!db.LoadDB(directory)) {
    db.Release();
    QORAL_LOG_CV(warn, "No valid {} db provided, disable db search in {}.", role.name,
                 role.pipeline);
    return 0;
  }
  const uint32_t count = db.NumberOfEmbedding();
  if (count == 0) {
    db.Release();
    QORAL_LOG_CV(warn, "The {} db is empty, disable db search in {}.", role.name, role.pipeline);
  }
  return count;
}

// The subject name a registration directory stands for: its name up to the
// last dot.
std::string SubjectNameOf(const std::string& directoryName) {
  const size_t dot = directoryName.rfind('.');
  return dot == std::string::npos ? directoryName : directoryName.substr(0, dot);
}

// A name that would put the subject's thumbnails outside its own folder.
bool IsUnsafeSubjectName(const std::string& name) {
  return name.empty() || name == "." || name == "..";
}

constexpr const char* kReasonInvalidSubject = "invalid subject name";

// Why InferenceOnImage gave no face for an image, by its status.
std::string NoFaceReason(int32_t status) {
  switch (status) {
    case kInferenceImageUnreadable:
      return "image not readable";
    case kInferenceNoFace:
      return "no face detected";
    case kInferenceNoQualifiedFace:
      return "no face qualified";
    case kInferenceInvalidPose:
      return "invalid pose";
    default:
      return "no face";
  }
}

// Writes the aligned face as the image's thumbnail. The image's own extension
// chooses the encoding; a name OpenCV has no encoder for leaves no thumbnail
// rather than ending the registration.
void WriteThumbnail(const cv::Mat& rgb, const std::string& path) {
  if (rgb.empty()) return;
  cv::Mat bgr;
  cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  std::vector<uchar> encoded;
  try {
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        cv::imencode(path.substr(dot), bgr, encoded)) {
      StagedFile file(path);
      if (file.Write(encoded.data(), encoded.size()) && file.Commit()) return;
    }
  } catch (const cv::Exception&) {
  }
  QORAL_LOG_CV(warn, "Failed to write thumbnail {}", path);
}

// Enrolls the faces found in one image under `subjectName` and writes their
// thumbnails. Returns why the image added nothing, or "" when it did.
std::string RegisterImage(ZelFaceRecognizer& recognizer, EnrollDB& db,
                          const std::string& subjectName, const CVFilePath& image,
                          const std::string& thumbnailDir) {
  std::vector<ZelObject> faces;
  const int32_t status = recognizer.InferenceOnImage(image.path, faces);
  if (faces.empty()) return NoFaceReason(status);
  bool inserted = false;
  for (const ZelObject& face : faces) {
    if (!face.faceInfo) continue;
    inserted = db.InsertIDs(*face.faceInfo, subjectName, image.name) || inserted;
    const std::string subjectThumbnails = thumbnailDir + "/" + subjectName;
    MkDir(subjectThumbnails, kRegistrationDirMode, false);
    WriteThumbnail(face.faceInfo->image, subjectThumbnails + "/" + image.name);
  }
  return inserted ? "" : "not inserted";
}

// One image that cannot be registered (a feature without direction makes the
// extractor throw) is recorded with its reason; the run goes on.
std::string RegisterImageOrReason(ZelFaceRecognizer& recognizer, EnrollDB& db,
                                  const std::string& subjectName, const CVFilePath& image,
                                  const std::string& thumbnailDir) {
  try {
    return RegisterImage(recognizer, db, subjectName, image, thumbnailDir);
  } catch (const std::exception& error) {
    QORAL_LOG_CV(warn, "Skip {}:{}, {}", subjectName, image.name, error.what());
    return error.what();
  }
}

}  // namespace

bool ZelFaceRecognizer::LoadFaceDB(const std::string& directory) {
  if (!faceDB) faceDB = std::make_unique<EnrollDB>();
  const uint32_t count = LoadDatabase(*faceDB, directory, {"face", "ProcessFaceRoI"});
  if (count == 0) return false;
  if (count < searchTopK) {
    searchTopK = count;
    QORAL_LOG_CV(warn, "due to face db contains {}, reduce topK to {}", count, searchTopK);
  }
  QORAL_LOG_CV(info, "Load face db from {} ({} instances)", directory, count);
  return true;
}

bool ZelFaceRecognizer::LoadAccessDB(const std::string& directory) {
  if (!accessDB) accessDB = std::make_unique<EnrollDB>();
  const uint32_t count = LoadDatabase(*accessDB, directory, {"access", "ProcessFaceUnlock"});
  if (count == 0) return false;
  QORAL_LOG_CV(info, "Load access db from {} ({} instances)", directory, count);
  return true;
}

const RetrievedSubjectInfo* ZelFaceRecognizer::PickBestMatch(
    const std::vector<RetrievedSubjectInfo>& subjects, float threshold) {
  const RetrievedSubjectInfo* best = nullptr;
  float bestScore = 0.0f;
  for (const RetrievedSubjectInfo& subject : subjects) {
    // A subject seen in few neighbours must at least be a close match.
    if (subject.hitRatio <= kMinHitRatio && subject.minTopSimilarity < threshold) continue;
    const float score = 0.4f * subject.hitRatio +
                        std::min(static_cast<float>(subject.hitCount) / 5.0f, 0.2f) +
                        subject.minTopSimilarity;
    if (score > bestScore) {
      bestScore = score;
      best = &subject;
    }
  }
  return best;
}

void ZelFaceRecognizer::MatchFaceInAccessDB(ZelObject& face) {
  if (!accessDB || !face.faceInfo) return;
  std::vector<RetrievedSubjectInfo> subjects;
  accessDB->SearchSubjects(face.faceInfo, accessSimilarityThreshold, searchTopK, subjects);
  if (subjects.empty()) return;
  const RetrievedSubjectInfo* best = PickBestMatch(subjects, accessSimilarityThreshold);
  if (!best) return;
  face.faceInfo->accessName = best->subjectName;
  face.faceInfo->accessScore = best->minTopSimilarity;
}

void ZelFaceRecognizer::MatchFaceInDB(ZelObject& face) {
  if (!faceDB || !face.faceInfo) return;
  std::vector<RetrievedSubjectInfo> subjects;
  faceDB->SearchSubjects(face.faceInfo, similarityThreshold, searchTopK, subjects);
  if (subjects.empty()) return;
  ObjectIDs& info = *face.faceInfo;
  const RetrievedSubjectInfo* best = PickBestMatch(subjects, similarityThreshold);
  if (best &&
      (best->hitRatio >= kMinHitRatio || best->minTopSimilarity > strongSimilarityThreshold)) {
    info.subjectId = best->subjectId;
    info.subjectName = best->subjectName;
    info.similarity = best->minTopSimilarity;
  } else {
    info.similarity = subjects.front().minTopSimilarity;
  }
  info.matchList.clear();
  for (const RetrievedSubjectInfo& subject : subjects) {
    AttrStatus status;
    status.name = subject.subjectName;
    status.score = subject.minTopSimilarity;
    status.value1 = 1;
    status.value2 = 0;
    status.value3 = 1.0f;
    status.value4 = 0;
    status.value5 = 1;
    info.matchList.push_back(std::move(status));
  }
}

void ZelFaceRecognizer::RegisterFaceImages(const std::string& imageRoot,
                                           const std::string& databaseDir) {
  EnrollDB db;
  if (IsValidEnrollDBDir(databaseDir) && db.LoadDB(databaseDir)) db.UnConsolidate();

  InitEnrollDetector(enrollModelPath, enrollConfidence, 1);
  if (!enrollDetector) {
    QORAL_LOG_CV(err, "Invalid enrollment detector, {}. Registraction failed", enrollModelPath);
    return;
  }
  stageFlags.keepAlignedFace = true;
  const std::string thumbnailDir = databaseDir + kPathDelimiter + kThumbnailDirName;
  MkDir(databaseDir, kRegistrationDirMode, false);
  MkDir(thumbnailDir, kRegistrationDirMode, false);

  RegistrationRecord notEnrolled;
  std::vector<CVFilePath> subjectDirs;
  ListDir(imageRoot, subjectDirs, kDirEntryDirectory);
  for (const CVFilePath& subjectDir : subjectDirs) {
    const std::string subjectName = SubjectNameOf(subjectDir.name);
    std::vector<CVFilePath> images;
    ListDir(subjectDir.path, images, kDirEntryRegularFile);
    for (const CVFilePath& image : images) {
      const std::string reason =
          IsUnsafeSubjectName(subjectName)
              ? kReasonInvalidSubject
              : RegisterImageOrReason(*this, db, subjectName, image, thumbnailDir);
      if (!reason.empty()) notEnrolled[subjectDir.name].emplace_back(image.name, reason);
    }
  }

  db.ExportDB(databaseDir);
  enrollDetector.reset();
  if (!notEnrolled.empty()) {
    SaveRegistrationRecord(databaseDir + kRegistrationRecordName, notEnrolled);
  }
}

void ZelFaceRecognizer::SaveRegistrationRecord(const std::string& path,
                                               const RegistrationRecord& record) {
  // The record counts the images, not the subjects a second time.
  size_t imageCount = 0;
  for (const auto& entry : record) imageCount += entry.second.size();
  std::ostringstream text;
  text << "Identity: " << record.size() << std::setw(9) << "Image: " << imageCount << '\n'
       << std::string(31, '-') << '\n';
  for (const auto& [subject, images] : record) {
    text << subject << '\n';
    for (const auto& [first, second] : images) {
      text << "\t* " << first << " - " << second << '\n';
    }
  }
  StagedFile file(path);
  if (!file.Write(text.str()) || !file.Commit()) {
    QORAL_LOG_CV(warn, "Failed to write the registration record {}", path);
  }
}

}  // namespace kovis
}  // namespace qoral
