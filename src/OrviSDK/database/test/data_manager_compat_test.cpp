// Files move between the data manager and an independent writer and reader in Python, in both
// directions, plain and encrypted.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "data_manager_util.h"

namespace data_manager_test {
namespace {

const std::string kReference =
    FACE_SOURCE_DIR "/src/OrviSDK/database/test/face_database_reference.py";

// Returns the raw result of std::system, where 0 means the script ran and succeeded. The arguments
// reach the shell as one string and are split at spaces.
int RunReference(const std::string& arguments) {
  const std::string command = "python3 " + kReference + " " + arguments;
  return std::system(command.c_str());
}

// Reads native floats until a read comes up short. A missing file gives an empty vector, which the
// caller's size check turns into a failure.
std::vector<float> ReadVectors(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<float> values;
  float value = 0;
  while (file.read(reinterpret_cast<char*>(&value), sizeof(value))) values.push_back(value);
  return values;
}

TEST(DataManagerCompatTest, FilesOfTheIndependentWriterOpen) {
  // The cast gives both list entries the type const char*; a bare nullptr would stop the loop's
  // list type from being deduced.
  for (const char* password : {static_cast<const char*>(nullptr), "Compat-pass1"}) {
    for (uint32_t preference : {0u, kDataManagerPreferenceNoFastSearch}) {
      SCOPED_TRACE(std::string(password ? "encrypted" : "plain") + " " +
                   std::to_string(preference));
      DataFolder folder;
      // The script writes before any manager has opened this folder, so the database directory
      // must be created here.
      ASSERT_TRUE(hv_utility::fileutils::CreateDirs(folder.DbDir()));
      const std::string vectors = folder.Path() + "/vectors.bin";
      // On the command line "-" stands for no password. The script writes the database and,
      // separately, the vectors it stored.
      ASSERT_EQ(RunReference("write " + folder.DbFile() + " " + (password ? password : "-") + " " +
                             vectors),
                0);
      const std::vector<float> values = ReadVectors(vectors);
      ASSERT_EQ(values.size(), 5 * kDim);
      ManagerPtr manager = folder.Open(password, preference);
      BaseObject::scoped_refptr<BaseObject::ICharString> name;
      ASSERT_EQ(manager->GetFaceCollectionName(1, name.put()), FR_OK);
      EXPECT_STREQ(name->GetString(), "py");
      int64_t ids[8] = {};
      int count = 8;
      ASSERT_EQ(manager->QueryFace(1, 0, ids, &count, nullptr), FR_OK);
      ASSERT_EQ(count, 5);
      // Face ids start at 1 while the vectors lie back to back from 0, so the values of face 3
      // begin at 2 * kDim.
      for (int64_t face = 1; face <= 5; ++face) {
        std::unique_ptr<FR_FaceFeature> feature(new FR_FaceFeature());
        feature->size = sizeof(FR_FaceFeature);
        ASSERT_EQ(manager->GetFaceFeature(face, feature.get()), FR_OK);
        ASSERT_EQ(feature->featureSize, kDim);
        for (uint32_t i = 0; i < kDim; ++i) {
          ASSERT_NEAR(feature->featureData[i], values[(face - 1) * kDim + i], 1e-6);
        }
        // Beyond reading correctly, each stored vector must also lead the search back to its own
        // face, on both search roads.
        EXPECT_EQ(BestMatch(manager.get(), *feature, 0.99f), face);
      }
    }
  }
}

TEST(DataManagerCompatTest, FilesOfTheDataManagerReadByTheIndependentReader) {
  for (const char* password : {static_cast<const char*>(nullptr), "Compat-pass1"}) {
    SCOPED_TRACE(password ? "encrypted" : "plain");
    DataFolder folder;
    const std::string vectors = folder.Path() + "/vectors.bin";
    {
      ManagerPtr manager = folder.Open(password);
      int64_t collection = 0;
      ASSERT_EQ(manager->CreateFaceCollection("cpp", &collection), FR_OK);
      // The stream and the manager share this block, so the vectors are flushed and the database
      // is closed before the script reads them.
      std::ofstream out(vectors, std::ios::binary);
      for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::unique_ptr<FR_FaceFeature> feature = RandomFeature(seed);
        int64_t id = 0;
        ASSERT_EQ(manager->AddFace(collection, feature.get(), &id), FR_OK);
        // Vectors are written in the order the faces are added, which lets the reader match them
        // by position.
        out.write(reinterpret_cast<const char*>(feature->featureData), kDim * sizeof(float));
      }
      ASSERT_EQ(manager->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr),
                FR_OK);
    }
    // The reader gets the cache folder too, so the exported index files are checked along with the
    // database.
    EXPECT_EQ(RunReference("check " + folder.DbFile() + " " + (password ? password : "-") + " " +
                           vectors + " " + folder.CacheDir()),
              0);
  }
}

}  // namespace
}  // namespace data_manager_test
