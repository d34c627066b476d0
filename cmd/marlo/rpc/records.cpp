/*
 * Converts the two protocol headers between plain structs and gob records, and supplies the types
 * those records are encoded with. Both directions use the same field names, so a header survives
 * the round trip.
 */
#include "rpc/records.h"

#include "rpc/record_fields.h"
#include "rpc/request_parser.h"

namespace rpc {

using gob::Field;
using gob::Type;

const gob::TypePtr& RequestHeaderType() {
  // Built on the first call, once even if several threads arrive together, as the language
  // guarantees for local statics. Later calls return the same object.
  static const gob::TypePtr type =
      Type::Record("Request", {Field{"ServiceMethod", Type::Text()}, Field{"Seq", Type::Uint()}});
  return type;
}

const gob::TypePtr& ResponseHeaderType() {
  static const gob::TypePtr type =
      Type::Record("Response", {Field{"ServiceMethod", Type::Text()}, Field{"Seq", Type::Uint()},
                                Field{"Error", Type::Text()}});
  return type;
}

const gob::TypePtr& EmptyRecordType() {
  static const gob::TypePtr type = Type::Record("", {});
  return type;
}

gob::Value RequestHeaderToGob(const RequestHeader& header) {
  gob::Record record;
  record.Add("ServiceMethod", header.service_method).Add("Seq", header.seq);
  return record;
}

RequestHeader RequestHeaderFromGob(const gob::Value& value) {
  // A DecodeError thrown while reading is caught by RequestParser::Next and
  // RequestStream::ReadHeader, which report the stream as broken.
  RecordFields fields(value, "Request");
  RequestHeader header;
  header.service_method = fields.Text("ServiceMethod");
  header.seq = fields.Uint("Seq");
  return header;
}

gob::Value ResponseHeaderToGob(const ResponseHeader& header) {
  gob::Record record;
  record.Add("ServiceMethod", header.service_method)
      .Add("Seq", header.seq)
      .Add("Error", header.error);
  return record;
}

ResponseHeader ResponseHeaderFromGob(const gob::Value& value) {
  RecordFields fields(value, "Response");
  ResponseHeader header;
  header.service_method = fields.Text("ServiceMethod");
  header.seq = fields.Uint("Seq");
  header.error = fields.Text("Error");
  return header;
}

}  // namespace rpc
