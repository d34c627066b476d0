/*
 * Fills the process's registry with the in-house and Orvi factories; engines themselves are made
 * later, when a call first loads them.
 */
#include "face_sdk/sdk/repo_setup.h"

#include <cstdio>
#include <memory>

#include "face_sdk/face_inhouse_impl/face_inhouse_factory.h"
#include "face_sdk/orvi_impl/orvi_factory.h"
#include "face_sdk/sdk/face_sdk_repo.h"

namespace marlo {

void InitFaceSDKRepo() {
  std::fputs("init face sdk repo\n", stdout);
  std::fflush(stdout);
  Repo().RegisterFaceSDKFactory(FaceSDKInhouse, std::make_shared<FaceInhouseFactory>());
  Repo().RegisterFaceSDKFactory(FaceSDKOrvi, std::make_shared<OrviFactory>());
}

}  // namespace marlo
