// Entry point of the face feature service.
#include "app/face_process.h"
#include "face_sdk/sdk/repo_setup.h"

int main(int argc, char** argv) {
  marlo::InitFaceSDKRepo();
  return marlo::RunApp(argc, argv);
}
