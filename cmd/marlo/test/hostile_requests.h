// Request streams of a client that sends and never reads, encoded whole in
// advance: requests the server cannot take, which it answers itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/face/records.h"
#include "rpc/gob/encoder.h"
#include "rpc/gob/wire_reader.h"
#include "rpc/gob/wire_writer.h"
#include "rpc/records.h"
#include "rpc/request_parser.h"

namespace marlo_test {

// A request body of the given type and value.
struct Body {
  rpc::gob::TypePtr type;
  rpc::gob::Value value;
};

// `count` requests to `method`, each with the same body, as a fresh connection
// sends them: header, then body, numbered from 0, the definitions of their
// types before their first use.
inline std::string EncodedRequests(const std::string& method, const Body& body, int count) {
  rpc::gob::Encoder encoder;
  std::string bytes;
  for (int seq = 0; seq < count; ++seq) {
    encoder.Encode(rpc::RequestHeaderType(),
                   rpc::RequestHeaderToGob(rpc::RequestHeader{method, uint64_t(seq)}), bytes);
    encoder.Encode(body.type, body.value, bytes);
  }
  return bytes;
}

// One request as a fresh connection sends it.
inline std::string EncodedRequest(const std::string& method, const Body& body) {
  return EncodedRequests(method, body, 1);
}

// Requests to a procedure no service has: `service` and a method of
// `letters` letters, of which each answer repeats the first few hundred.
inline std::string UnknownProcedureRequests(const std::string& service, int count,
                                            size_t letters = 1000) {
  return EncodedRequests(
      service + "." + std::string(letters, 'N'),
      {marlo::FetchFaceFeatureRequest::GobType(), marlo::FetchFaceFeatureRequest{}.ToGob()},
      count);
}

// Requests to `method` whose body is a well-framed record with a byte too
// many: each is answered with the decoding error, and the stream goes on.
inline std::string UndecodableBodyRequests(const std::string& method, int count) {
  rpc::gob::Encoder encoder;
  std::string requests;
  for (int seq = 0; seq < count; ++seq) {
    encoder.Encode(rpc::RequestHeaderType(),
                   rpc::RequestHeaderToGob(rpc::RequestHeader{method, uint64_t(seq)}), requests);
    std::string body;
    encoder.Encode(marlo::FetchFaceFeatureRequest::GobType(),
                   marlo::FetchFaceFeatureRequest{"photo", {1}, ""}.ToGob(), body);
    // Type definitions before the first value, then the value itself.
    size_t at = 0;
    for (uint64_t length = 0;; at += length) {
      at += rpc::gob::PeekUint(std::string_view(body).substr(at), &length);
      if (at + length < body.size()) {
        rpc::gob::WireWriter(requests).Uint(length);
        requests.append(body, at, length);
        continue;
      }
      rpc::gob::WireWriter(requests).Uint(length + 1);
      requests.append(body, at, length).push_back('\0');
      break;
    }
  }
  return requests;
}

// A record holding a list of `count` records, all of one type whose one field
// has a name of `name_letters` letters and is set: some three bytes on the
// wire per record, while a decoder that copied the name into each would take
// the name's size.
inline Body LongFieldNameList(size_t name_letters, size_t count) {
  auto name = std::make_shared<const std::string>(name_letters, 'A');
  auto element = rpc::gob::Type::Record("Big", {rpc::gob::Field{*name, rpc::gob::Type::Bool()}});
  auto type = rpc::gob::Type::Record(
      "Bigs", {rpc::gob::Field{"Items", rpc::gob::Type::ListOf("[]Big", element)}});
  rpc::gob::Record one;
  one.Add(*name, true);
  one.names = name;
  rpc::gob::Record body;
  body.Add("Items", rpc::gob::List(count, one));
  return {type, body};
}

// A record holding a list of `count` records with no fields: one byte each
// on the wire.
inline Body EmptyRecordList(size_t count) {
  auto element = rpc::gob::Type::Record("Empty", {});
  auto type = rpc::gob::Type::Record(
      "Empties", {rpc::gob::Field{"Items", rpc::gob::Type::ListOf("[]Empty", element)}});
  rpc::gob::Record body;
  body.Add("Items", rpc::gob::List(count, rpc::gob::Record{}));
  return {type, body};
}

// A stream of requests the server cannot take, how many it holds, and how
// each answer's error starts.
struct RequestsNotTaken {
  const char* what;
  std::string requests;
  int count;
  std::string error_start;
};

// Unknown procedures of `service`, and bodies that do not decode sent to
// `method`.
inline std::vector<RequestsNotTaken> RequestsNotTakenOfBothKinds(const std::string& service,
                                                                 const std::string& method,
                                                                 int unknown, int undecodable) {
  return {{"unknown procedures", UnknownProcedureRequests(service, unknown), unknown,
           "rpc: can't find method " + service + ".NNN"},
          {"bodies that do not decode", UndecodableBodyRequests(method, undecodable), undecodable,
           "gob: extra data in buffer"}};
}

}  // namespace marlo_test
