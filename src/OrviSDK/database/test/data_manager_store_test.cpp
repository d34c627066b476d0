// The file of the face database: schema, versions, encryption, and the stored records.
#include <sys/stat.h>

#include <cstring>

#include "data_manager_util.h"
#include "facedb/FaceDatabaseKeys.h"
#include "facedb/StoredFaceFeature.h"
#include "sqlite/CppSQLite3Binary.h"

namespace data_manager_test {
namespace {

// The tables are read through a second connection while the manager is open. Names starting with
// sqlite_ are SQLite's own, such as the table that counts AUTOINCREMENT ids, and are left out.
// SQLite sorts by byte value, so ov_history comes after the names in capitals.
TEST(DataManagerSchemaTest, NewFileHoldsTheSchemaAndOneVersionRow) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  RawDb db(folder.DbFile());
  EXPECT_EQ(db.Column("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                      "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"OV_collection", "OV_collection_info", "OV_face",
                                      "OV_face_info", "OV_status", "ov_history"}));
  EXPECT_EQ(db.Column("SELECT name FROM sqlite_master WHERE type='index' AND name NOT LIKE "
                      "'sqlite_%' ORDER BY name"),
            (std::vector<std::string>{"collection_name", "face_collection_id",
                                      "face_info_collection_id"}));
  // Comparing the whole column also shows that a database opened without a password gets no
  // encrypt_info row.
  EXPECT_EQ(db.Column("SELECT key_name || '=' || key_value FROM OV_status"),
            std::vector<std::string>{"version=102"});
  // WAL mode is stored in the file, so this other connection sees it too.
  EXPECT_EQ(db.Value("PRAGMA journal_mode"), "wal");
}

// Files made by another writer: a version row, or its absence, decides what the open does.
TEST(DataManagerSchemaTest, OpeningOlderAndNewerFiles) {
  // `version` and `history` describe the file after the open: the version text it then holds, and
  // whether the ov_history table exists.
  struct Case {
    const char* name;
    std::string prepare;
    int32_t expected;
    std::string version;
    bool history;
  };
  // ov_history is missing on purpose, so finding it afterwards shows that the open created it.
  const std::string tables =
      "CREATE TABLE OV_collection (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT);"
      "CREATE INDEX collection_name ON OV_collection (name);"
      "CREATE TABLE OV_collection_info (collection_id INTEGER PRIMARY KEY NOT NULL UNIQUE, info "
      "BLOB,user_data BLOB);"
      "CREATE TABLE OV_face (id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT "
      "NULL, face_feature BLOB NOT NULL, feature_size INTEGER NOT NULL, feature_type INTEGER NOT "
      "NULL, feature_sub_type INTEGER NOT NULL);"
      "CREATE INDEX face_collection_id ON OV_face (collection_id ASC);"
      "CREATE TABLE OV_face_info (face_id INTEGER PRIMARY KEY NOT NULL UNIQUE, collection_id "
      "INTEGER NOT NULL, info BLOB, user_data BLOB);"
      "CREATE INDEX face_info_collection_id ON OV_face_info (collection_id ASC);";
  // Kept apart from the other tables so that one case can leave it out.
  const std::string status =
      "CREATE TABLE OV_status (id INTEGER PRIMARY KEY AUTOINCREMENT, key_name TEXT, key_value "
      "TEXT);";
  // Version 101 is raised to 102 and gets the history table, while a newer 103 is accepted and
  // left as it is. A missing row is written as 102, but no history table is added. Text that is no
  // number, a number beyond 32 bits and a missing status table all refuse the open, and the
  // version text stays untouched.
  const Case cases[] = {
      {"101 upgrades", status + tables + "INSERT INTO OV_status VALUES (1,'version','101');", FR_OK,
       "102", true},
      {"103 stays", status + tables + "INSERT INTO OV_status VALUES (1,'version','103');", FR_OK,
       "103", false},
      {"no version row", status + tables, FR_OK, "102", false},
      {"abc", status + tables + "INSERT INTO OV_status VALUES (1,'version','abc');",
       FR_DATABASE_ERROR, "abc", false},
      {"huge", status + tables + "INSERT INTO OV_status VALUES (1,'version','99999999999');",
       FR_DATABASE_ERROR, "99999999999", false},
      {"no status table", tables, FR_DATABASE_ERROR, "<none>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder folder;
    // SQLite creates a missing file but not a missing directory.
    ASSERT_TRUE(hv_utility::fileutils::CreateDirs(folder.DbDir()));
    {
      RawDb db(folder.DbFile());
      ASSERT_EQ(db.Exec(c.prepare), SQLITE_OK);
    }
    int32_t rc = 0;
    ManagerPtr manager = folder.Open(&rc, nullptr, kDataManagerPreferenceNoFastSearch);
    EXPECT_EQ(rc, c.expected);
    // Open hands back an object even when it reports an error, so Finalize runs for the refused
    // cases too, before the file is looked at again.
    manager->Finalize();
    RawDb db(folder.DbFile());
    EXPECT_EQ(db.Value("SELECT key_value FROM OV_status WHERE key_name='version'"), c.version);
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM sqlite_master WHERE name='ov_history'"),
              c.history ? "1" : "0");
  }
}

TEST(DataManagerSchemaTest, ClearAllDataRestartsIdsAndKeepsStatusAndHistory) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(kPassword, kDataManagerPreferenceNoFastSearch);
  int64_t id = 0;
  // The same name is accepted five times: collection names need not be unique.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(manager->CreateFaceCollection("c", &id), FR_OK);
  {
    RawDb db(folder.DbFile());
    // A row put in by hand, to see whether the clear leaves the history alone.
    ASSERT_EQ(db.Exec("INSERT INTO ov_history VALUES (NULL,2,1,0,9,0,0)"), SQLITE_OK);
  }
  EXPECT_EQ(manager->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr), FR_OK);
  // The count goes in as room for ten and comes back as 0. An empty list is FR_OK here, unlike a
  // search without a match, which gives FR_NOT_FOUND.
  int count = 10;
  EXPECT_EQ(manager->QueryFaceCollection(0, nullptr, &count, nullptr), FR_OK);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(manager->CreateFaceCollection("d", &id), FR_OK);
  // Five collections came before, so an id count that went on would give 6.
  EXPECT_EQ(id, 1);
  RawDb db(folder.DbFile());
  // The key record has to survive the clear along with the version, or the database would no
  // longer be an encrypted one.
  EXPECT_EQ(db.Value("SELECT COUNT(*) FROM OV_status WHERE key_name IN "
                     "('version','encrypt_info')"),
            "2");
  EXPECT_EQ(db.Value("SELECT COUNT(*) FROM ov_history"), "1");
}

TEST(DataManagerSchemaTest, SyncAllDataTruncatesTheLog) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
  int64_t id = 0;
  ASSERT_EQ(manager->CreateFaceCollection("c", &id), FR_OK);
  ASSERT_EQ(manager->AddFace(id, RandomFeature(1).get(), &id), FR_OK);
  EXPECT_EQ(manager->SetProperty("FaceDataManager::SyncAllData", nullptr, nullptr), FR_OK);
  struct stat info {};
  // The log must still exist, with length 0. It is checked while the manager is open because
  // SQLite normally deletes the log when the last connection closes.
  ASSERT_EQ(::stat((folder.DbFile() + "-wal").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
}

// Encodes a small plain record, parses it back, then damages it in several ways. Each damaged form
// must be refused as a whole, with the same error.
TEST(StoredFaceFeatureTest, LayoutsAndRefusals) {
  const float values[3] = {1.0f, 2.0f, 3.0f};
  const std::vector<uint8_t> plain = StoredFaceFeature::EncodePlain(9, 0, values, 3);
  // 12 bytes of header, 1 byte before the values, and 3 floats of 4 bytes: 25 in all.
  ASSERT_EQ(plain.size(), 12u + 1 + 12);
  StoredFaceFeature record;
  ASSERT_EQ(StoredFaceFeature::Parse(plain.data(), plain.size(), &record), FR_OK);
  EXPECT_EQ(record.version, 1);
  EXPECT_EQ(record.values, std::vector<float>(values, values + 3));

  std::vector<uint8_t> longer = plain;
  longer.push_back(0);
  // 2049 values are encoded without complaint; it is Parse that refuses them.
  std::vector<float> big(2049, 0.0f);
  const std::vector<uint8_t> tooMany = StoredFaceFeature::EncodePlain(9, 0, big.data(), 2049);
  std::vector<uint8_t> versionZero = plain;
  // The first byte holds the version, 1 for a plain record and 2 for an encrypted one.
  versionZero[0] = 0;
  // The last two cases are cut short: one lacks its final byte, the other has 11 bytes and so not
  // even a full header.
  const std::vector<uint8_t> cases[] = {longer, tooMany, versionZero,
                                        std::vector<uint8_t>(plain.begin(), plain.end() - 1),
                                        std::vector<uint8_t>(plain.begin(), plain.begin() + 11)};
  for (const auto& bytes : cases) {
    EXPECT_EQ(StoredFaceFeature::Parse(bytes.data(), bytes.size(), &record),
              FR_INCONSISTENT_VERSION);
  }
  // With 512 values the part between header and values takes two bytes instead of one: 12 + 2 +
  // 2048 = 2062.
  EXPECT_EQ(StoredFaceFeature::EncodePlain(9, 0, big.data(), 512).size(), 2062u);
}

TEST(FaceDatabaseKeysTest, PasswordRule) {
  // The longest password allowed; the case with one more letter is refused.
  const std::string hundred(100, 'a');
  struct Case {
    std::string password;
    int32_t expected;
  };
  // Six to 100 characters pass, both ends included. Space, slash, ampersand, tilde and non-ASCII
  // bytes are refused, while quotes and the other punctuation of the last case are allowed. The
  // literal with \xc3\xa9 is split because a hex escape takes in every hex digit that follows, and
  // d, e and f are such digits.
  const Case cases[] = {
      {"abcde", FR_DATABASE_ENCRYPTION_INVALID_SETTING},
      {"abcdef", FR_OK},
      {hundred, FR_OK},
      {hundred + "a", FR_DATABASE_ENCRYPTION_INVALID_SETTING},
      {"abc def", FR_DATABASE_ENCRYPTION_INVALID_SETTING},
      {"abc/def", FR_DATABASE_ENCRYPTION_INVALID_SETTING},
      {"abc&def", FR_DATABASE_ENCRYPTION_INVALID_SETTING},
      {"abc~def", FR_DATABASE_ENCRYPTION_INVALID_SETTING},
      {"abc\xc3\xa9"
       "def",
       FR_DATABASE_ENCRYPTION_INVALID_SETTING},
      {"Ab1-'xyz", FR_OK},
      {"+*$^()[]{}.?!@#%,':;_-", FR_OK},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FaceDatabaseKeys::CheckPasswordRule(c.password.c_str()), c.expected) << c.password;
  }
}

// Wraps new keys under a password and unwraps them into a second object, which must then read what
// the first one encrypted.
TEST(FaceDatabaseKeysTest, KeyRecordRoundTripAndWrongPassword) {
  FaceDatabaseKeys keys;
  ASSERT_EQ(keys.Generate(), FR_OK);
  std::string record;
  ASSERT_EQ(keys.Wrap(kPassword, &record), FR_OK);
  EXPECT_EQ(record.size(), 152u);
  FaceDatabaseKeys other;
  // A wrong password is told apart from a text that is no key record, which gives FR_FAIL below.
  // After the wrong password the object still holds no keys, and it can be used for another try.
  EXPECT_EQ(other.Unwrap("another-pass", record), FR_DATABASE_ENCRYPTION_INCORRECT_PASSWORD);
  EXPECT_TRUE(other.Empty());
  EXPECT_EQ(other.Unwrap(kPassword, "bm90IGEga2V5"), FR_FAIL);
  ASSERT_EQ(other.Unwrap(kPassword, record), FR_OK);
  std::vector<uint8_t> ciphertext, tag, aad, plain;
  // Encrypting with one object and decrypting with the other shows that both hold the same keys.
  // Decrypt needs all three outputs: ciphertext, tag and additional data.
  ASSERT_EQ(keys.Encrypt({1, 2, 3}, &ciphertext, &tag, &aad), FR_OK);
  ASSERT_EQ(other.Decrypt(ciphertext, tag, aad, &plain), FR_OK);
  EXPECT_EQ(plain, (std::vector<uint8_t>{1, 2, 3}));
}

// Each cell: how a database in one state opens with or without a password.
TEST(DataManagerEncryptionTest, OpenMatrix) {
  // The state of the file before the open under test: with or without a password, and with or
  // without a stored face.
  enum Start { kPlainEmpty, kPlainWithFace, kEncryptedEmpty, kEncryptedWithFace };
  struct Case {
    const char* name;
    Start start;
    const char* password;
    int32_t expected;
    bool keyRecordAfter;
  };
  // A password can be added or dropped only while the database has no faces: an empty plain file
  // gains a key record, an empty encrypted one loses it. With a face stored, either change is
  // refused. A refused open leaves the key record as it was, present or absent.
  const Case cases[] = {
      {"plain, no password", kPlainWithFace, nullptr, FR_OK, false},
      {"plain with face, password", kPlainWithFace, kPassword,
       FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA, false},
      {"plain empty, password", kPlainEmpty, kPassword, FR_OK, true},
      {"plain empty, bad password", kPlainEmpty, "short", FR_DATABASE_ENCRYPTION_INVALID_SETTING,
       false},
      {"encrypted, right password", kEncryptedWithFace, kPassword, FR_OK, true},
      {"encrypted, wrong password", kEncryptedWithFace, "Other-pass1",
       FR_DATABASE_ENCRYPTION_INCORRECT_PASSWORD, true},
      {"encrypted with face, no password", kEncryptedWithFace, nullptr,
       FR_DATABASE_ENCRYPTION_INVALID_DATABASE_DATA, true},
      {"encrypted empty, no password", kEncryptedEmpty, nullptr, FR_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder folder;
    {
      // The first manager lives in this block only, so it is gone before the open under test.
      const bool encrypted = c.start == kEncryptedEmpty || c.start == kEncryptedWithFace;
      ManagerPtr manager =
          folder.Open(encrypted ? kPassword : nullptr, kDataManagerPreferenceNoFastSearch);
      if (c.start == kPlainWithFace || c.start == kEncryptedWithFace) {
        int64_t id = 0;
        ASSERT_EQ(manager->CreateFaceCollection("c", &id), FR_OK);
        ASSERT_EQ(manager->AddFace(id, RandomFeature(7).get(), &id), FR_OK);
      }
    }
    int32_t rc = 0;
    ManagerPtr manager = folder.Open(&rc, c.password, kDataManagerPreferenceNoFastSearch);
    EXPECT_EQ(rc, c.expected);
    if (rc == FR_OK && (c.start == kPlainWithFace || c.start == kEncryptedWithFace)) {
      // The id of the only face, the first in a new database. Finding it shows that the stored
      // vector is readable after the second open.
      EXPECT_EQ(BestMatch(manager.get(), *RandomFeature(7)), 1);
    }
    if (rc != FR_OK) {
      int64_t id = 0;
      // After a refused open the object counts as not initialized and refuses work.
      EXPECT_EQ(manager->CreateFaceCollection("c", &id), FR_NOT_INIT);
    }
    manager->Finalize();
    RawDb db(folder.DbFile());
    EXPECT_EQ(db.Value("SELECT COUNT(*) FROM OV_status WHERE key_name='encrypt_info'"),
              c.keyRecordAfter ? "1" : "0");
  }
}

// Stores one vector twice and compares the raw records. Equal faces must not be recognizable by
// equal bytes in the file.
TEST(DataManagerEncryptionTest, EncryptedRecordsAreVersionTwoAndDifferEachTime) {
  DataFolder folder;
  ManagerPtr manager = folder.Open(kPassword, kDataManagerPreferenceNoFastSearch);
  int64_t collection = 0, first = 0, second = 0;
  ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
  ASSERT_EQ(manager->AddFace(collection, RandomFeature(3).get(), &first), FR_OK);
  ASSERT_EQ(manager->AddFace(collection, RandomFeature(3).get(), &second), FR_OK);
  RawDb db(folder.DbFile());
  EXPECT_EQ(db.Value("SELECT length(key_value) FROM OV_status WHERE key_name='encrypt_info'"),
            "152");
  std::vector<std::vector<uint8_t>> records;
  for (int64_t id : {first, second}) {
    std::vector<uint8_t> column =
        db.Blob("SELECT face_feature FROM OV_face WHERE id=" + std::to_string(id));
    // The column holds the encoded form without an end mark, and setEncoded reads up to a zero
    // byte. Without this byte it would run past the buffer.
    column.push_back(0);
    CppSQLite3Binary binary;
    binary.setEncoded(column.data());
    records.emplace_back(binary.getBinary(), binary.getBinary() + binary.getBinaryLength());
    EXPECT_EQ(records.back().size(), 2098u);
    EXPECT_EQ(records.back()[0], 2);
  }
  EXPECT_NE(records[0], records[1]);
  // Closing and opening again means the vectors must come from the file, under keys unwrapped from
  // the key record.
  manager->Finalize();
  manager = folder.Open(kPassword, kDataManagerPreferenceNoFastSearch);
  for (int64_t id : {first, second}) {
    std::unique_ptr<FR_FaceFeature> out(new FR_FaceFeature());
    out->size = sizeof(FR_FaceFeature);
    ASSERT_EQ(manager->GetFaceFeature(id, out.get()), FR_OK);
    // Compared byte for byte: encryption must give back the very same floats, not merely close
    // ones.
    EXPECT_EQ(std::memcmp(out->featureData, RandomFeature(3)->featureData, kDim * 4), 0);
  }
}

// A changed byte in the ciphertext, the wrapped tag or the additional data fails the read.
TEST(DataManagerEncryptionTest, ChangedByteFailsTheRead) {
  // The offsets follow the order of the parts in a record of 2098 bytes. The last two parts take
  // 17 bytes each, from 2064 and from 2081, so 2067 lies in the tag and 2086 in the additional
  // data.
  for (size_t offset : {size_t{100}, size_t{2064 + 3}, size_t{2081 + 5}}) {
    SCOPED_TRACE(offset);
    DataFolder folder;
    int64_t collection = 0, first = 0, second = 0;
    {
      ManagerPtr manager = folder.Open(kPassword, kDataManagerPreferenceNoFastSearch);
      ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
      ASSERT_EQ(manager->AddFace(collection, RandomFeature(1).get(), &first), FR_OK);
      // The second face is the one damaged below, because the open checks the first and has to
      // succeed here.
      ASSERT_EQ(manager->AddFace(collection, RandomFeature(2).get(), &second), FR_OK);
    }
    {
      RawDb db(folder.DbFile());
      std::vector<uint8_t> column =
          db.Blob("SELECT face_feature FROM OV_face WHERE id=" + std::to_string(second));
      column.push_back(0);
      CppSQLite3Binary binary;
      binary.setEncoded(column.data());
      std::vector<uint8_t> bytes(binary.getBinary(), binary.getBinary() + binary.getBinaryLength());
      ASSERT_EQ(bytes.size(), 2098u);
      // XOR with a value other than zero changes the byte whatever it was, here by a single bit.
      bytes[offset] ^= 0x40;
      CppSQLite3Binary changed;
      // The bytes are encoded again before they are written, as the column holds the encoded form.
      changed.setBinary(bytes.data(), static_cast<int>(bytes.size()));
      const unsigned char* encoded = changed.getEncoded();
      ASSERT_EQ(db.SetBlob("UPDATE OV_face SET face_feature=? WHERE id=" + std::to_string(second),
                           std::vector<uint8_t>(encoded, encoded + changed.getEncodedLength())),
                0);
    }
    ManagerPtr manager = folder.Open(kPassword, kDataManagerPreferenceNoFastSearch);
    std::unique_ptr<FR_FaceFeature> out(new FR_FaceFeature());
    out->size = sizeof(FR_FaceFeature);
    // The face beside the damaged one still reads, so the damage stays with its own record.
    EXPECT_EQ(manager->GetFaceFeature(first, out.get()), FR_OK);
    // The damaged face is left out of the cache, and reading it from the file fails.
    EXPECT_EQ(manager->GetFaceFeature(second, out.get()), FR_FAIL);
  }
}

// The open checks that the first face of an encrypted database is a unit vector, so only unit
// vectors may enter one: anything else is refused before a row is written. A plain database
// takes any vector.
TEST(DataManagerEncryptionTest, OnlyUnitVectorsEnterAnEncryptedDatabase) {
  // `squared` is the squared length the vector is to have, the sum of the squares of its values.
  struct Case {
    const char* name;
    float squared;
    const char* password;
    int32_t expected;
  };
  // 0.9995 passes and 1.002 does not, so a small rounding error is tolerated. NaN needs its own
  // case because every ordered comparison with it is false: a check that only looked for values
  // outside the bounds would let it through.
  const Case cases[] = {
      {"half", 0.5f, kPassword, FR_INVALID_ARGUMENT},
      {"above", 1.002f, kPassword, FR_INVALID_ARGUMENT},
      {"zero", 0.0f, kPassword, FR_INVALID_ARGUMENT},
      {"not a number", std::nanf(""), kPassword, FR_INVALID_ARGUMENT},
      {"within", 0.9995f, kPassword, FR_OK},
      {"half, plain", 0.5f, nullptr, FR_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataFolder folder;
    {
      ManagerPtr manager = folder.Open(c.password, kDataManagerPreferenceNoFastSearch);
      int64_t collection = 0, id = 0;
      ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
      std::unique_ptr<FR_FaceFeature> feature = AngleFeature(0);
      // The first value alone sets the length: for 0.5 it becomes about 0.7071, whose square is
      // 0.5 again.
      feature->featureData[0] = std::sqrt(c.squared);
      EXPECT_EQ(manager->AddFace(collection, feature.get(), &id), c.expected);
      RawDb db(folder.DbFile());
      // Counted in the file, as an error code alone would not show that no row was written.
      EXPECT_EQ(db.Value("SELECT COUNT(*) FROM OV_face"), c.expected == FR_OK ? "1" : "0");
    }
    // Starts at -100 so that the check below cannot pass on a value Open never set. Opening again
    // shows that whatever was let in does not block the next open.
    int32_t rc = -100;
    folder.Open(&rc, c.password, kDataManagerPreferenceNoFastSearch);
    EXPECT_EQ(rc, FR_OK);
  }
}

// A non-unit first face that reached an encrypted file some other way refuses the open.
TEST(DataManagerEncryptionTest, FirstFaceMustBeAUnitVector) {
  DataFolder folder;
  {
    ManagerPtr manager = folder.Open(kPassword, kDataManagerPreferenceNoFastSearch);
    int64_t collection = 0, id = 0;
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    ASSERT_EQ(manager->AddFace(collection, RandomFeature(1).get(), &id), FR_OK);
  }
  {
    RawDb db(folder.DbFile());
    // Builds the record with the database's own keys: unwrap them with the password, encode and
    // encrypt the values, then put the parts together as a version 2 record. It decrypts without
    // error, so the vector's length is the only thing wrong with it.
    FaceDatabaseKeys keys;
    const std::string keyRecord =
        db.Value("SELECT key_value FROM OV_status WHERE key_name='encrypt_info'");
    ASSERT_EQ(keys.Unwrap(kPassword, keyRecord), FR_OK);
    std::unique_ptr<FR_FaceFeature> half = AngleFeature(0);
    half->featureData[0] = std::sqrt(0.5f);
    std::vector<uint8_t> ciphertext, tag, aad;
    ASSERT_EQ(keys.Encrypt(StoredFaceFeature::EncodeInner(half->featureData, kDim), &ciphertext,
                           &tag, &aad),
              FR_OK);
    const std::vector<uint8_t> record =
        StoredFaceFeature::EncodeEncrypted(kPlainType, 0, ciphertext, tag, aad);
    CppSQLite3Binary binary;
    binary.setBinary(record.data(), static_cast<int>(record.size()));
    const unsigned char* encoded = binary.getEncoded();
    // Id 1 is the first face, the one the open checks.
    ASSERT_EQ(db.SetBlob("UPDATE OV_face SET face_feature=? WHERE id=1",
                         std::vector<uint8_t>(encoded, encoded + binary.getEncodedLength())),
              0);
  }
  int32_t rc = 0;
  ManagerPtr manager = folder.Open(&rc, kPassword, kDataManagerPreferenceNoFastSearch);
  EXPECT_EQ(rc, FR_INVALID_ARGUMENT);
}

TEST(DataManagerEncryptionTest, PasswordChange) {
  DataFolder folder;
  {
    // A plain database has no password to change, so the call fails even though the new password
    // follows the rule.
    ManagerPtr plain = folder.Open(nullptr, kDataManagerPreferenceNoFastSearch);
    EXPECT_EQ(plain->SetProperty("FaceDataManager::ChangeDatabasePassword",
                                 const_cast<char*>("New-pass1"), nullptr),
              FR_FAIL);
  }
  DataFolder encrypted;
  {
    ManagerPtr manager = encrypted.Open(kPassword, kDataManagerPreferenceNoFastSearch);
    int64_t collection = 0, id = 0;
    ASSERT_EQ(manager->CreateFaceCollection("c", &collection), FR_OK);
    ASSERT_EQ(manager->AddFace(collection, RandomFeature(5).get(), &id), FR_OK);
    // A password that breaks the rule is refused and changes nothing, so the valid change after it
    // still works.
    EXPECT_EQ(manager->SetProperty("FaceDataManager::ChangeDatabasePassword",
                                   const_cast<char*>("bad pass"), nullptr),
              FR_DATABASE_ENCRYPTION_INVALID_SETTING);
    EXPECT_EQ(manager->SetProperty("FaceDataManager::ChangeDatabasePassword",
                                   const_cast<char*>("New-pass1"), nullptr),
              FR_OK);
  }
  int32_t rc = 0;
  ManagerPtr old = encrypted.Open(&rc, kPassword, kDataManagerPreferenceNoFastSearch);
  // The old password no longer opens the file. The new one does, and the face added before the
  // change is still found.
  EXPECT_EQ(rc, FR_DATABASE_ENCRYPTION_INCORRECT_PASSWORD);
  old->Finalize();
  ManagerPtr renewed = encrypted.Open("New-pass1", kDataManagerPreferenceNoFastSearch);
  EXPECT_EQ(BestMatch(renewed.get(), *RandomFeature(5)), 1);
  // An object that was never initialized has no database to work on.
  EXPECT_EQ(NewManager()->SetProperty("FaceDataManager::ChangeDatabasePassword",
                                      const_cast<char*>("New-pass1"), nullptr),
            FR_NOT_INIT);
}

}  // namespace
}  // namespace data_manager_test
