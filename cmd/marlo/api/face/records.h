// The records the clients exchange with the service. Record and field names
// travel on the wire and are part of the contract with the clients.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rpc/gob/type.h"
#include "rpc/gob/value.h"

namespace marlo {

struct FetchFaceFeatureRequest {
  std::string ImagePath;
  std::vector<int64_t> TargetSDK;
  std::string Config;

  static const rpc::gob::TypePtr& GobType();
  static FetchFaceFeatureRequest FromGob(const rpc::gob::Value& value);
  rpc::gob::Value ToGob() const;
};

struct ImageQualityDetectionRequest {
  std::string ImagePath;
  std::vector<int64_t> TargetSDK;
  std::string Config;

  static const rpc::gob::TypePtr& GobType();
  static ImageQualityDetectionRequest FromGob(const rpc::gob::Value& value);
  rpc::gob::Value ToGob() const;
};

struct FetchFaceFeatureResponse {
  std::string Feature;  // the template file's bytes
  int64_t SDK = 0;
};

struct FetchFeatureReply {
  std::vector<FetchFaceFeatureResponse> Feature;

  static const rpc::gob::TypePtr& GobType();
  static FetchFeatureReply FromGob(const rpc::gob::Value& value);
  rpc::gob::Value ToGob() const;
};

struct ImageQualityDetectionReply {
  static const rpc::gob::TypePtr& GobType();
  rpc::gob::Value ToGob() const;
};

}  // namespace marlo
