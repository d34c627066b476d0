// A data manager in a child process, driven one request at a time through two pipes: a second
// program on the same database folder. Make it before the test opens data managers of its own,
// so that the child starts from a process without their threads.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "data_manager_util.h"

namespace data_manager_test {

// Adds a face to collection 1 and deletes it again, `rounds` times; the calls that failed.
inline int64_t ChurnFaces(IOrviDataManager* manager, int32_t type, int64_t rounds,
                          uint32_t seed) {
  int64_t failures = 0;
  for (int64_t round = 0; round < rounds; ++round) {
    int64_t id = 0;
    const auto feature = RandomFeature(seed + static_cast<uint32_t>(round), type);
    if (manager->AddFace(1, feature.get(), &id) != FR_OK) {
      ++failures;
      continue;
    }
    failures += manager->DeleteFace(id) != FR_OK ? 1 : 0;
  }
  return failures;
}

// Switches the import of the fast-search cache off `count` times, one every `periodMs`, which
// removes this scheme's cache files each time: the calls that failed.
inline int64_t SwitchImportOff(IOrviDataManager* manager, int64_t count, int64_t periodMs) {
  int64_t failures = 0;
  bool off = false;
  for (int64_t i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    failures += manager->SetProperty("FaceDataManager::EnableImportFastSearchCache", &off,
                                     nullptr) != FR_OK;
  }
  return failures;
}

// Clears the database and enrols a new person `rounds` times: collection 1, then `faces` faces
// with the seeds round * 1000 + 1 onwards, which take the ids 1 onwards; the calls that failed.
inline int64_t ClearAndEnrol(IOrviDataManager* manager, int64_t rounds, int64_t faces) {
  int64_t failures = 0;
  for (int64_t round = 1; round <= rounds; ++round) {
    failures += manager->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr) != FR_OK;
    int64_t collection = 0;
    failures += manager->CreateFaceCollection("new", &collection) != FR_OK || collection != 1;
    for (int64_t face = 1; face <= faces; ++face) {
      int64_t id = 0;
      const auto feature = RandomFeature(static_cast<uint32_t>(round * 1000 + face));
      failures += manager->AddFace(1, feature.get(), &id) != FR_OK || id != face;
    }
  }
  return failures;
}

// Adds `count` faces to collection 1, one every `periodMs`: the calls that failed, plus the
// longest call in milliseconds times kWaitUnit.
constexpr int64_t kWaitUnit = int64_t{1} << 20;
inline int64_t AddFacesSteadily(IOrviDataManager* manager, int64_t count, int64_t periodMs) {
  int64_t failures = 0, longest = 0;
  for (int64_t i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    const auto started = std::chrono::steady_clock::now();
    int64_t id = 0;
    failures += manager->AddFace(1, RandomFeature(static_cast<uint32_t>(900000 + i)).get(), &id) !=
                FR_OK;
    longest = std::max<int64_t>(
        longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count());
  }
  return failures + longest * kWaitUnit;
}

// Lists every collection and the faces of each: the number of ids listed, or the first failure.
inline int64_t ListAll(IOrviDataManager* manager) {
  std::vector<int64_t> collections(1024), faces(1024);
  int count = static_cast<int>(collections.size());
  int32_t rc = manager->QueryFaceCollection(0, collections.data(), &count, nullptr);
  if (rc != FR_OK) return rc;
  int64_t listed = count;
  for (int i = 0; i < count; ++i) {
    int faceCount = static_cast<int>(faces.size());
    rc = manager->QueryFace(collections[i], 0, faces.data(), &faceCount, nullptr);
    if (rc != FR_OK) return rc;
    listed += faceCount;
  }
  return listed;
}

class ChildManager {
 public:
  enum Op : int64_t {
    kOpen,              // a: preference, b: scheme type; the result code
    kCreateCollection,  // the new id, or the result code
    kAddFace,           // a: collection, b: seed; the new id, or the result code
    kDeleteFace,        // a: face id; the result code
    kExport,            // the result code
    kFinalize,          // the result code
    kChurn,             // a: rounds, b: first seed; adds a face to collection 1 and deletes it
                        // again each round; the number of calls that failed
    kClear,             // the result code
    kSetFaceData,       // a: face id, b: 8 bytes of custom data; the result code
    kSetCollectionData,  // a: collection id, b: 8 bytes of custom data; the result code
    kClearAndEnrol,     // a: rounds, b: faces; see ClearAndEnrol
    kAddSteadily,       // a: count, b: period in ms; see AddFacesSteadily
    kListAll,           // lists every collection and its faces; the number of ids, or the code
    kSwitchImportOff,   // a: count, b: period in ms; see SwitchImportOff
    kQuit,
  };

  explicit ChildManager(const DataFolder& folder) {
    int requests[2], answers[2];
    if (::pipe(requests) != 0 || ::pipe(answers) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(requests[1]);
      ::close(answers[0]);
      Serve(folder, requests[0], answers[1]);
      ::_exit(0);
    }
    ::close(requests[0]);
    ::close(answers[1]);
    requests_ = requests[1];
    answers_ = answers[0];
  }
  ~ChildManager() {
    if (pid_ <= 0) return;
    Call(kQuit);
    ::close(requests_);
    ::close(answers_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  ChildManager(const ChildManager&) = delete;
  ChildManager& operator=(const ChildManager&) = delete;

  // Sends a request and waits for its answer.
  int64_t Call(Op op, int64_t a = 0, int64_t b = 0) {
    Send(op, a, b);
    return Receive();
  }
  // The two halves of Call, for a request that runs while this process works too.
  void Send(Op op, int64_t a = 0, int64_t b = 0) {
    const int64_t request[3] = {op, a, b};
    if (::write(requests_, request, sizeof(request)) != static_cast<ssize_t>(sizeof(request))) {
      ADD_FAILURE() << "request not sent";
    }
  }
  // Whether the answer to a request sent has come.
  bool Answered() {
    pollfd answer{answers_, POLLIN, 0};
    return ::poll(&answer, 1, 0) == 1;
  }
  int64_t Receive() {
    int64_t answer = 0;
    if (::read(answers_, &answer, sizeof(answer)) != static_cast<ssize_t>(sizeof(answer))) {
      ADD_FAILURE() << "no answer from the child";
      return FR_FAIL;
    }
    return answer;
  }

 private:
  static void Serve(const DataFolder& folder, int requests, int answers) {
    ManagerPtr manager;
    int32_t type = kPlainType;
    int64_t request[3];
    while (::read(requests, request, sizeof(request)) == static_cast<ssize_t>(sizeof(request))) {
      const int64_t answer = Answer(folder, &manager, &type, request);
      if (::write(answers, &answer, sizeof(answer)) != static_cast<ssize_t>(sizeof(answer)) ||
          request[0] == kQuit) {
        return;
      }
    }
  }

  static int64_t Answer(const DataFolder& folder, ManagerPtr* manager, int32_t* type,
                        const int64_t* request) {
    const int64_t a = request[1], b = request[2];
    int64_t id = 0;
    int32_t rc = FR_OK;
    switch (request[0]) {
      case kOpen:
        *type = static_cast<int32_t>(b);
        *manager = folder.Open(&rc, nullptr, static_cast<uint32_t>(a), *type);
        return rc;
      case kCreateCollection:
        rc = (*manager)->CreateFaceCollection("child", &id);
        return rc == FR_OK ? id : rc;
      case kAddFace:
        rc = (*manager)->AddFace(a, RandomFeature(static_cast<uint32_t>(b), *type).get(), &id);
        return rc == FR_OK ? id : rc;
      case kDeleteFace:
        return (*manager)->DeleteFace(a);
      case kExport:
        return (*manager)->SetProperty("FaceDataManager::ExportFastSearchCache", nullptr, nullptr);
      case kFinalize:
        rc = (*manager)->Finalize();
        *manager = ManagerPtr();
        return rc;
      case kChurn:
        return ChurnFaces(manager->get(), *type, a, static_cast<uint32_t>(b));
      case kClear:
        return (*manager)->SetProperty("FaceDataManager::ClearAllData", nullptr, nullptr);
      case kSetFaceData:
        return (*manager)->SetFaceCustomData(a, reinterpret_cast<const uint8_t*>(&b), sizeof(b));
      case kSetCollectionData:
        return (*manager)->SetFaceCollectionCustomData(a, reinterpret_cast<const uint8_t*>(&b),
                                                       sizeof(b));
      case kClearAndEnrol:
        return ClearAndEnrol(manager->get(), a, b);
      case kAddSteadily:
        return AddFacesSteadily(manager->get(), a, b);
      case kListAll:
        return ListAll(manager->get());
      case kSwitchImportOff:
        return SwitchImportOff(manager->get(), a, b);
      default:
        *manager = ManagerPtr();
        return FR_OK;
    }
  }

  pid_t pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
};

}  // namespace data_manager_test
