/*
 * Converts the call records to and from gob values and describes their layout as gob types. Both
 * requests have the same three fields, so they share one set of helpers and differ only in the
 * record name. The field names are repeated as strings in the type, the reader and the writer, and
 * the three must be changed together.
 */
#include "api/face/records.h"

#include "rpc/gob/decode_error.h"
#include "rpc/record_fields.h"

namespace marlo {

using rpc::gob::Field;
using rpc::gob::Type;
using rpc::gob::TypePtr;
using rpc::gob::Value;

namespace {

// The engine list type is built on the first call and reused for both request types; only the
// record name varies.
TypePtr RequestType(const char* name) {
  static const TypePtr kEngineList = Type::ListOf("[]int64", Type::Int());
  return Type::Record(name, {Field{"ImagePath", Type::Text()}, Field{"TargetSDK", kEngineList},
                             Field{"Config", Type::Text()}});
}

// Works for a request type with these three members. The name given here should match the one in
// its GobType.
template <typename Request>
Request RequestFromGob(const Value& value, const char* name) {
  rpc::RecordFields fields(value, name);
  Request request;
  request.ImagePath = fields.Text("ImagePath");
  request.TargetSDK = fields.IntList("TargetSDK");
  request.Config = fields.Text("Config");
  return request;
}

template <typename Request>
Value RequestToGob(const Request& request) {
  rpc::gob::Record record;
  record.Add("ImagePath", request.ImagePath)
      .Add("TargetSDK", rpc::gob::Ints(request.TargetSDK))
      .Add("Config", request.Config);
  return record;
}

}  // namespace

// The type is built once, on first use, which C++ makes safe across threads; later calls return a
// reference to the same object.
const TypePtr& FetchFaceFeatureRequest::GobType() {
  static const TypePtr type = RequestType("FetchFaceFeatureRequest");
  return type;
}

FetchFaceFeatureRequest FetchFaceFeatureRequest::FromGob(const Value& value) {
  return RequestFromGob<FetchFaceFeatureRequest>(value, "FetchFaceFeatureRequest");
}

Value FetchFaceFeatureRequest::ToGob() const { return RequestToGob(*this); }

const TypePtr& ImageQualityDetectionRequest::GobType() {
  static const TypePtr type = RequestType("ImageQualityDetectionRequest");
  return type;
}

ImageQualityDetectionRequest ImageQualityDetectionRequest::FromGob(const Value& value) {
  return RequestFromGob<ImageQualityDetectionRequest>(value, "ImageQualityDetectionRequest");
}

Value ImageQualityDetectionRequest::ToGob() const { return RequestToGob(*this); }

const TypePtr& FetchFeatureReply::GobType() {
  // The element type must exist before the list type that refers to it, hence the order of these
  // two statics.
  static const TypePtr response = Type::Record(
      "FetchFaceFeatureResponse", {Field{"Feature", Type::Bytes()}, Field{"SDK", Type::Int()}});
  static const TypePtr type =
      Type::Record("FetchFeatureReply",
                   {Field{"Feature", Type::ListOf("[]FetchFaceFeatureResponse", response)}});
  return type;
}

Value FetchFeatureReply::ToGob() const {
  rpc::gob::List features;
  features.reserve(Feature.size());
  for (const FetchFaceFeatureResponse& item : Feature) {
    rpc::gob::Record record;
    // The template is wrapped as Bytes to match the declared field type, unlike ImagePath, which
    // is declared as text.
    record.Add("Feature", rpc::gob::Bytes{item.Feature}).Add("SDK", item.SDK);
    features.push_back(std::move(record));
  }
  rpc::gob::Record record;
  record.Add("Feature", std::move(features));
  return record;
}

FetchFeatureReply FetchFeatureReply::FromGob(const Value& value) {
  rpc::RecordFields fields(value, "FetchFeatureReply");
  FetchFeatureReply reply;
  // A null list leaves the reply with no templates. Otherwise the elements keep their order, so a
  // list of two records gives two responses, the first one first.
  if (const rpc::gob::List* list = fields.List("Feature")) {
    for (const Value& element : *list) {
      rpc::RecordFields item(element, "FetchFaceFeatureResponse");
      reply.Feature.push_back(FetchFaceFeatureResponse{item.Bytes("Feature"), item.Int("SDK")});
    }
  }
  return reply;
}

const TypePtr& ImageQualityDetectionReply::GobType() {
  static const TypePtr type = Type::Record("ImageQualityDetectionReply", {});
  return type;
}

// The reply has no fields: success itself is the answer.
Value ImageQualityDetectionReply::ToGob() const { return rpc::gob::Record{}; }

}  // namespace marlo
