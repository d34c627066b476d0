// Stored feature records and the encryption state of the database: records are version 1
// (plain) or version 2 (encrypted under the database keys, which the "encrypt_info" status row
// keeps under the password).
#include <cmath>
#include <cstring>
#include <new>

#include "CombinedFaceFeature.h"
#include "LogMessage.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "facedb/StoredFaceFeature.h"
#include "sqlite/CppSQLite3Binary.h"
#include "sqlite/CppSQLite3Buffer.h"

namespace {

// The bounds apply to the squared length, so no square root is needed; the length itself may be
// off from 1 by about 0.0005 either way.
constexpr double kRecordsUnitLow = 0.999;
constexpr double kRecordsUnitHigh = 1.001;

// Sums the squares in float and compares in double. (0.6, 0.8) gives 0.36 + 0.64 = 1.0 and passes;
// (0.6, 0.81) gives about 1.016 and fails. A NaN anywhere fails too, because both comparisons are
// then false.
bool RecordsIsUnit(const float* values, uint32_t count) {
  float sum = 0.0f;
  for (uint32_t i = 0; i < count; ++i) sum += values[i] * values[i];
  const double squared = sum;
  return squared >= kRecordsUnitLow && squared <= kRecordsUnitHigh;
}

// A null pointer and an empty string both mean that no password was given.
bool RecordsHasPassword(const char* password) { return password != nullptr && password[0] != 0; }

// An encrypted database holds unit vectors only, and its open checks the first stored one this
// way: every valid part of a combined feature (subtype 2), else the whole vector. 0, -2, -4 or
// -32.
int32_t RecordsCheckUnit(int32_t featureType, int32_t featureSubType, const float* values,
                         uint32_t count) {
  if (featureSubType != 2) {
    return count > 0 && RecordsIsUnit(values, count) ? FR_OK : FR_INVALID_ARGUMENT;
  }
  // The nothrow form turns a failed allocation into a return code instead of an exception.
  std::unique_ptr<FR_FaceFeature> feature(new (std::nothrow) FR_FaceFeature());
  if (!feature) return FR_OUT_OF_MEMORY;
  feature->size = sizeof(FR_FaceFeature);
  feature->featureType = featureType;
  feature->featureSubType = 2;
  feature->featureSize = count;
  if (count > 0) std::memcpy(feature->featureData, values, count * sizeof(float));
  FR_FaceFeatureScheme blank[2] = {};
  blank[0].size = blank[1].size = sizeof(FR_FaceFeatureScheme);
  int32_t status = 0;
  FaceUtils::CombinedFaceFeature combined(feature.get(), blank, 2, true, &status);
  if (status < 0) return FR_FEATURE_INCOMPLETE;
  // One valid part off unit length fails the whole feature. Invalid parts are skipped, but a
  // feature with no valid part at all counts as incomplete rather than passing unchecked.
  bool anyValid = false;
  for (uint32_t i = 0; i < combined.GetNumOfFaceFeatures(); ++i) {
    if (!combined.IsFaceFeatureValid(i)) continue;
    anyValid = true;
    const int32_t size = combined.GetFeatureSize(i);
    if (size <= 0 || !RecordsIsUnit(combined.GetFeatureData(i), static_cast<uint32_t>(size))) {
      return FR_INVALID_ARGUMENT;
    }
  }
  return anyValid ? FR_OK : FR_FEATURE_INCOMPLETE;
}

}  // namespace

// Logs and hands back the code in one step, so a caller can return the result directly.
int32_t OrviDataManager::WriteFailure() {
  ORVI_LOG(ERROR) << "orvi.fdb file does not access to write successfully with error code "
                  << FR_DATABASE_ERROR;
  return FR_DATABASE_ERROR;
}

int32_t OrviDataManager::ExecuteChange(CppSQLite3DB* db, const char* sql) {
  // ChangeDatabasePassword and the delete in CheckEncryption pass on their formatted statement
  // without testing it, so a null text has to end here.
  if (sql == nullptr) return FR_DATABASE_ERROR;
  return ChangeResult(db->execDML(sql));
}

// A read-only database differs from other failures only by its log line; the caller gets
// FR_DATABASE_ERROR for both.
int32_t OrviDataManager::ChangeResult(int sqliteCode) {
  if (sqliteCode == SQLITE_READONLY) return WriteFailure();
  return sqliteCode == SQLITE_OK ? FR_OK : FR_DATABASE_ERROR;
}

// Turns a column's encoded text back into the raw record bytes. On failure it returns false and
// leaves out as it was.
bool OrviDataManager::DecodeColumn(const unsigned char* value, int length,
                                   std::vector<uint8_t>* out) {
  if (value == nullptr || length <= 0) return false;
  // setEncoded takes no length and relies on a terminating zero, so the column value is copied and
  // terminated first.
  std::vector<unsigned char> text(value, value + length);
  text.push_back(0);
  CppSQLite3Binary binary;
  binary.setEncoded(text.data());
  const unsigned char* bytes = binary.getBinary();
  const int size = binary.getBinaryLength();
  if (bytes == nullptr || size < 0) return false;
  // The decoded bytes belong to the local binary object and must be copied before it goes out of
  // scope.
  out->assign(bytes, bytes + size);
  return true;
}

// Builds the bytes of one record: plain or encrypted according to encrypted_, which the last
// encryption check set.
int32_t OrviDataManager::SerializeFaceFeature(const FR_FaceFeature& feature,
                                              std::vector<uint8_t>* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  // A larger featureSize is cut here, so the unit check and the ciphertext cover the same number
  // of floats.
  const uint32_t count = std::min<uint32_t>(feature.featureSize, StoredFaceFeature::kMaxFloats);
  if (!encrypted_) {
    *out = StoredFaceFeature::EncodePlain(feature.featureType, feature.featureSubType,
                                          feature.featureData, count);
    return FR_OK;
  }
  // encrypted_ can be true without keys, for instance after an open with a wrong password.
  // Refusing here keeps a plain record from being written into an encrypted database.
  if (keys_.Empty()) return FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA;
  // Any other vector would make every later open of the database refuse it.
  const int32_t unit =
      RecordsCheckUnit(feature.featureType, feature.featureSubType, feature.featureData, count);
  if (unit < 0) return unit;
  std::vector<uint8_t> ciphertext, tag, additionalData;
  if (keys_.Encrypt(StoredFaceFeature::EncodeInner(feature.featureData, count), &ciphertext, &tag,
                    &additionalData) != FR_OK) {
    return FR_FAIL;
  }
  *out = StoredFaceFeature::EncodeEncrypted(feature.featureType, feature.featureSubType, ciphertext,
                                            tag, additionalData);
  return FR_OK;
}

// The version inside the record picks the path, not encrypted_. The caller must set out->size
// beforehand.
int32_t OrviDataManager::DeserializeFaceFeature(const std::vector<uint8_t>& bytes,
                                                FR_FaceFeature* out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  if (out->size < sizeof(FR_FaceFeature)) return FR_INCONSISTENT_VERSION;
  StoredFaceFeature record;
  const int32_t parsed = StoredFaceFeature::Parse(bytes.data(), bytes.size(), &record);
  // The types are filled in before the parse result is returned, so a caller still learns them
  // from a record whose header is complete but whose body is refused.
  if (bytes.size() >= StoredFaceFeature::kHeaderSize && record.version != 0) {
    out->featureType = record.featureType;
    out->featureSubType = record.featureSubType;
  }
  if (parsed != FR_OK) return parsed;
  // Points at the plain values, or at the decrypted ones further down, so the copy at the end
  // serves both versions.
  std::vector<float>* values = &record.values;
  std::vector<float> inner;
  if (record.version == StoredFaceFeature::kEncryptedVersion) {
    if (encrypted_ && keys_.Empty()) return FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA;
    std::vector<uint8_t> plain;
    if (keys_.Decrypt(record.ciphertext, record.wrappedTag, record.additionalData, &plain) !=
        FR_OK) {
      return FR_FAIL;
    }
    if (StoredFaceFeature::ParseInner(plain.data(), plain.size(), &inner) != FR_OK) {
      return FR_INCONSISTENT_VERSION;
    }
    values = &inner;
  }
  out->featureSize = static_cast<uint32_t>(values->size());
  if (!values->empty()) std::memcpy(out->featureData, values->data(), values->size() * 4);
  return FR_OK;
}

// Tests a record against keys passed in, not against keys_, so candidate keys can be tried before
// they are adopted. A plain record is refused.
int32_t OrviDataManager::VerifyFaceFeature(const std::vector<uint8_t>& bytes,
                                           const FaceDatabaseKeys& keys) {
  StoredFaceFeature record;
  if (StoredFaceFeature::Parse(bytes.data(), bytes.size(), &record) != FR_OK ||
      record.version != StoredFaceFeature::kEncryptedVersion) {
    return FR_INCONSISTENT_VERSION;
  }
  std::vector<uint8_t> plain;
  const int32_t rc =
      keys.Decrypt(record.ciphertext, record.wrappedTag, record.additionalData, &plain);
  if (rc < 0) return rc;
  std::vector<float> values;
  if (StoredFaceFeature::ParseInner(plain.data(), plain.size(), &values) != FR_OK) {
    return FR_INCONSISTENT_VERSION;
  }
  return RecordsCheckUnit(record.featureType, record.featureSubType, values.data(),
                          static_cast<uint32_t>(values.size()));
}

int32_t OrviDataManager::CheckDatabaseEncryption(const char* password, bool& encrypted) {
  // Keys of an earlier open never serve another database.
  keys_.Forget();
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // The first pass only reads, so an open that changes nothing takes no write lock. The second
  // pass may write and therefore cannot answer kEncryptionNeedsWrite again.
  const int32_t rc = CheckEncryption(db, password, false, encrypted);
  if (rc != kEncryptionNeedsWrite) return rc;
  // A key record is set up or dropped after what was read: under the write lock, reading again,
  // so that two programs opening a new database at once agree on one key record.
  return InWriteTransaction(db, [&]() { return CheckEncryption(db, password, true, encrypted); });
}

// Decides from three facts: whether a key record exists, whether a password was given and whether
// a face is stored. Writing happens only while no face is stored.
int32_t OrviDataManager::CheckEncryption(CppSQLite3DB* db, const char* password, bool mayWrite,
                                         bool& encrypted) {
  int count = 0;
  if (db->execScalar(count, "SELECT COUNT(*) FROM sqlite_master WHERE name='OV_status'") !=
      SQLITE_OK) {
    return FR_DATABASE_ERROR;
  }
  encrypted = false;
  if (count == 0) return FR_OK;
  std::vector<uint8_t> firstFace;
  bool faceExists = false;
  {
    CppSQLite3Query query;
    if (db->execQuery(query, "SELECT face_feature FROM OV_face LIMIT 1") != SQLITE_OK) {
      return FR_DATABASE_ERROR;
    }
    if (!query.eof()) {
      faceExists = true;
      int length = 0;
      const unsigned char* blob = query.getBlobField(0, length);
      // An undecodable face still counts as existing; its empty bytes go to VerifyFaceFeature like
      // any others.
      if (!DecodeColumn(blob, length, &firstFace)) firstFace.clear();
    }
  }
  int64_t rowId = 0;
  std::string record;
  bool hasRecord = false;
  {
    CppSQLite3Query query;
    if (db->execQuery(query, "SELECT id, key_value FROM OV_status WHERE key_name='encrypt_info'") !=
        SQLITE_OK) {
      return FR_DATABASE_ERROR;
    }
    if (!query.eof()) {
      hasRecord = true;
      rowId = query.getInt64Field(0);
      record = query.getStringField(1);
    }
  }
  const bool hasPassword = RecordsHasPassword(password);
  // Without a key record, no password means a plain database. A password is accepted only while no
  // face is stored, since faces already there were not written under keys it could unlock.
  if (!hasRecord) {
    if (!hasPassword) return FR_OK;
    if (faceExists) return FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA;
    return mayWrite ? SetUpEncryption(db, password, encrypted) : kEncryptionNeedsWrite;
  }
  if (hasPassword) {
    // Set before the password is tried, so a failed unlock leaves the database marked as encrypted
    // while keys_ stays empty.
    encrypted = true;
    FaceDatabaseKeys candidate;
    int32_t rc = candidate.Unwrap(password, record);
    if (rc < 0) return rc;
    if (faceExists) {
      rc = VerifyFaceFeature(firstFace, candidate);
      if (rc < 0) return rc;
    }
    // Adopted only after the password unwrapped the record and the first face, if there is one,
    // passed its check.
    keys_.TakeFrom(candidate);
    return FR_OK;
  }
  // A key record without a password: stored faces would be unreadable, so the open is refused.
  // With no faces the record is deleted and the database becomes plain, with encrypted left false.
  if (faceExists) return FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA;
  if (!mayWrite) return kEncryptionNeedsWrite;
  CppSQLite3Buffer sql;
  sql.format("DELETE FROM OV_status WHERE id=%lld", static_cast<long long>(rowId));
  return ExecuteChange(db, sql);
}

// Creates new keys, stores them wrapped under the password, and only after the insert succeeds
// moves them into keys_ and sets encrypted.
int32_t OrviDataManager::SetUpEncryption(CppSQLite3DB* db, const char* password, bool& encrypted) {
  const int32_t rule = FaceDatabaseKeys::CheckPasswordRule(password);
  if (rule < 0) return rule;
  FaceDatabaseKeys fresh;
  std::string record;
  if (fresh.Generate() != FR_OK || fresh.Wrap(password, &record) != FR_OK) return FR_FAIL;
  CppSQLite3Buffer sql;
  // %Q quotes the text and doubles any single quote inside it, so the record stays one SQL
  // literal.
  if (sql.format("INSERT INTO OV_status (key_name, key_value) VALUES ('encrypt_info', %Q)",
                 record.c_str()) == nullptr) {
    return FR_DATABASE_ERROR;
  }
  if (const int32_t rc = ExecuteChange(db, sql); rc < 0) return rc;
  keys_.TakeFrom(fresh);
  encrypted = true;
  return FR_OK;
}

// Wraps the same database keys under the new password, so stored faces need no re-encryption. It
// cannot turn a plain database into an encrypted one: without keys it returns FR_FAIL.
int32_t OrviDataManager::ChangeDatabasePassword(const char* password) {
  if (!databaseOpen_) return FR_NOT_INIT;
  if (keys_.Empty()) return FR_FAIL;
  const int32_t rule = FaceDatabaseKeys::CheckPasswordRule(password);
  if (rule < 0) return rule;
  std::string record;
  // Done before the transaction begins, so a failure here leaves the database untouched and the
  // write lock is not held meanwhile.
  if (keys_.Wrap(password, &record) != FR_OK) return FR_FAIL;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  return InWriteTransaction(db, [&]() -> int32_t {
    CppSQLite3Buffer sql;
    {
      // The inner block closes the query before the change runs. The row is looked up inside the
      // transaction, so the id cannot go stale before the update.
      CppSQLite3Query query;
      if (db->execQuery(query, "SELECT id FROM OV_status WHERE key_name='encrypt_info'") !=
          SQLITE_OK) {
        return FR_DATABASE_ERROR;
      }
      if (query.eof()) {
        sql.format("INSERT INTO OV_status (key_name, key_value) VALUES ('encrypt_info', %Q)",
                   record.c_str());
      } else {
        sql.format("UPDATE OV_status SET key_value=%Q WHERE id=%lld", record.c_str(),
                   static_cast<long long>(query.getInt64Field(0)));
      }
    }
    return ExecuteChange(db, sql);
  });
}
