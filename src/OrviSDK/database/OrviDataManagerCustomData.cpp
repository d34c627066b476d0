// Custom data of collections and faces: one caller's byte string per row of the info tables,
// stored in the zero-free encoding and read back as a blob.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Blob.h"
#include "OrviDataManager.h"
#include "OrviSDK/FR_Result.h"
#include "sqlite/CSQ3BaseDBAutoTransaction.h"
#include "sqlite/CppSQLite3Binary.h"
#include "sqlite/CppSQLite3Buffer.h"

namespace {

// The one column name passed by the four public methods below, and the one name
// CustomDataColumnAllowed accepts. A second custom data column would need its own entry in that
// check, or each call for it ends in FR_INVALID_ARGUMENT.
constexpr const char kCustomDataColumn[] = "user_data";

// The custom data columns that may be named in SQL text.
bool CustomDataColumnAllowed(const char* column) {
  // SQLite can bind values but not column names, so the name has to be written into the statement.
  // %q only doubles single quotes and does not make an arbitrary string a valid identifier; this
  // exact comparison is what limits the text. Null is refused too.
  return column != nullptr && std::strcmp(column, kCustomDataColumn) == 0;
}

// Decodes one stored column value and copies it into a new blob. A value that decodes to no bytes
// counts as absent, which agrees with CustomDataWriteBlob: it stores NULL for empty input, so an
// empty value and no value read the same.
int32_t CustomDataMakeBlob(const unsigned char* value, int length, BaseObject::IBlob** out) {
  std::vector<uint8_t> bytes;
  if (!OrviDataManager::DecodeColumn(value, length, &bytes) || bytes.empty()) return FR_NOT_FOUND;
  if (!BaseObject::Blob::CreateInstance(bytes.data(), static_cast<uint32_t>(bytes.size()), out)) {
    return FR_OUT_OF_MEMORY;
  }
  return FR_OK;
}

// The custom data value the query `sql` selects: -31 on a failed query, -10 without a row.
int32_t CustomDataReadBlob(CppSQLite3DB* db, const CppSQLite3Buffer& sql,
                           BaseObject::IBlob** out) {
  CppSQLite3Query query;
  // Callers do not test their own format call. A failed one leaves the text null, which is caught
  // here before it reaches SQLite.
  if (sql.c_str() == nullptr || db->execQuery(query, sql) != SQLITE_OK) return FR_DATABASE_ERROR;
  if (query.eof()) return FR_NOT_FOUND;
  int length = 0;
  const unsigned char* value = query.getBlobField(0, length);
  // The value belongs to the current row of the query, so it is decoded while the query is still
  // in scope.
  return CustomDataMakeBlob(value, length, out);
}

// Binds the custom data value (encoded, or NULL for none) as parameter 1 and runs the
// statement; -2, -31 or 0.
int32_t CustomDataWriteBlob(CppSQLite3Statement& statement, const uint8_t* data, uint32_t size) {
  // Declared outside the branch because it owns the encoded bytes, which must still exist when the
  // statement runs below.
  CppSQLite3Binary binary;
  if (data != nullptr && size > 0) {
    // The largest accepted input is 1073741823 bytes. The limit also keeps the cast to int on the
    // next line from overflowing.
    if (size > static_cast<uint32_t>(INT32_MAX / 2)) return FR_INVALID_ARGUMENT;
    binary.setBinary(data, static_cast<int>(size));
    const unsigned char* encoded = binary.getEncoded();
    if (encoded == nullptr) return FR_OUT_OF_MEMORY;
    statement.bind(1, encoded, binary.getEncodedLength());
  } else {
    statement.bindNull(1);
  }
  // execDML gives the number of rows changed. Both statements used here should touch a row, so 0
  // is treated as a failed write just like a negative result.
  if (statement.execDML() < 1) return OrviDataManager::WriteFailure();
  return FR_OK;
}

}  // namespace

// Null data or a size of 0 clears the custom data: the info row stays, or is created, with NULL in
// the column.
int32_t OrviDataManager::SetFaceCollectionCustomData(int64_t id, const uint8_t* data,
                                                     uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return SetFaceCollectionBlob(id, kCustomDataColumn, data, size);
}

int32_t OrviDataManager::GetFaceCollectionCustomData(int64_t id, BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return GetFaceCollectionBlob(id, kCustomDataColumn, out);
}

int32_t OrviDataManager::SetFaceCustomData(int64_t faceId, const uint8_t* data, uint32_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  // The face's collection is not asked for: SetFaceBlob looks it up, because the info row is keyed
  // by both ids.
  return SetFaceBlob(faceId, kCustomDataColumn, data, size);
}

int32_t OrviDataManager::GetFaceCustomData(int64_t faceId, BaseObject::IBlob** out) {
  if (out == nullptr) return FR_INVALID_ARGUMENT;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!initialized_) return FR_NOT_INIT;
  return GetFaceBlob(faceId, kCustomDataColumn, out);
}

int32_t OrviDataManager::SetFaceCollectionBlob(int64_t id, const char* column, const uint8_t* data,
                                               uint32_t size) {
  if (!CustomDataColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // Whether to insert or update follows from what is read: both in one write transaction.
  return InCheckedWriteTransaction(db, NamedCollection(id), [&]() -> int32_t {
    // An info row is refused for a collection that has no row of its own, since the INSERT below
    // would otherwise create an orphan.
    int32_t rc = CollectionExists(db, id);
    if (rc < 0) return rc;
    CppSQLite3Buffer sql;
    sql.format("SELECT collection_id FROM OV_collection_info WHERE collection_id=%lld",
               static_cast<long long>(id));
    bool found = false;
    rc = RowExists(db, sql, &found);
    if (rc < 0) return rc;
    // Both patterns name the value first and the id second, so the same two bindings fit whichever
    // is chosen. With an info row present the UPDATE leaves its other columns alone.
    const char* pattern = found ? "UPDATE OV_collection_info SET %q=? WHERE collection_id=?"
                                : "INSERT INTO OV_collection_info (%q, collection_id) VALUES (?,?)";
    if (sql.format(pattern, column) == nullptr) return FR_OUT_OF_MEMORY;
    CppSQLite3Statement statement = db->compileStatement(sql);
    if (!statement.isValid()) return FR_DATABASE_ERROR;
    statement.bind(2, id);
    return CustomDataWriteBlob(statement, data, size);
  });
}

int32_t OrviDataManager::GetFaceCollectionBlob(int64_t id, const char* column,
                                               BaseObject::IBlob** out) {
  if (!CustomDataColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  // Held until the method returns, so the check of the id and the SELECT see the same state of the
  // file.
  CSQ3BaseDBAutoTransaction snapshot;
  const int32_t begun = BeginCall(&snapshot, db, false, NamedCollection(id));
  if (begun != FR_OK) return begun;
  CppSQLite3Buffer sql;
  sql.format("SELECT %q FROM OV_collection_info WHERE collection_id=%lld", column,
             static_cast<long long>(id));
  return CustomDataReadBlob(db, sql, out);
}

int32_t OrviDataManager::SetFaceBlob(int64_t faceId, const char* column, const uint8_t* data,
                                     uint32_t size) {
  if (!CustomDataColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  return InCheckedWriteTransaction(db, NamedFaces(&faceId, 1), [&]() -> int32_t {
    StoredFace face;
    int32_t rc = LookUpFace(db, faceId, &face);
    if (rc < 0) return rc;
    // LookUpFace reports a missing face as success with an empty record, so the collection id of 0
    // is the sign that there is no such face.
    if (face.collectionId == 0) return FR_INVALID_ARGUMENT;
    rc = CollectionExists(db, face.collectionId);
    if (rc < 0) return rc;
    CppSQLite3Buffer sql;
    sql.format(
        "SELECT collection_id, face_id FROM OV_face_info WHERE collection_id=%lld AND "
        "face_id=%lld ",
        static_cast<long long>(face.collectionId), static_cast<long long>(faceId));
    bool found = false;
    rc = RowExists(db, sql, &found);
    if (rc < 0) return rc;
    // As for collections, the parameter order is the same in both patterns: value, collection id,
    // face id.
    const char* pattern =
        found ? "UPDATE OV_face_info SET %q=? WHERE collection_id=? AND face_id=?"
              : "INSERT INTO OV_face_info (%q, collection_id, face_id) VALUES (?,?,?)";
    if (sql.format(pattern, column) == nullptr) return FR_OUT_OF_MEMORY;
    CppSQLite3Statement statement = db->compileStatement(sql);
    if (!statement.isValid()) return FR_DATABASE_ERROR;
    statement.bind(2, face.collectionId);
    statement.bind(3, faceId);
    return CustomDataWriteBlob(statement, data, size);
  });
}

int32_t OrviDataManager::GetFaceBlob(int64_t faceId, const char* column, BaseObject::IBlob** out) {
  if (!CustomDataColumnAllowed(column)) return FR_INVALID_ARGUMENT;
  CppSQLite3DB* db = Connection();
  if (db == nullptr) return FR_DATABASE_ERROR;
  CSQ3BaseDBAutoTransaction snapshot;
  const int32_t begun = BeginCall(&snapshot, db, false, NamedFaces(&faceId, 1));
  if (begun != FR_OK) return begun;
  CppSQLite3Buffer sql;
  // The face id alone selects the row here, unlike in SetFaceBlob, so no lookup of the collection
  // is needed. A face without an info row gives FR_NOT_FOUND.
  sql.format("SELECT %q FROM OV_face_info WHERE face_id=%lld", column,
             static_cast<long long>(faceId));
  return CustomDataReadBlob(db, sql, out);
}
