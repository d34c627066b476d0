// The service with stand-in engines (see file_face_sdk.h) in place of the
// face libraries, for tests and benchmarks that need calls to succeed.
#include "app/face_process.h"
#include "face_sdk/sdk/repo_setup.h"
#include "test/support/file_face_sdk.h"

int main(int argc, char** argv) {
  marlo::InitFaceSDKRepo();
  marlo_test::RegisterFileFaceSDKs();
  return marlo::RunApp(argc, argv);
}
