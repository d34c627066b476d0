// Byte-exact checks of the record stream codec. The expected bytes were
// produced by Go's encoding/gob, the reference every peer speaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/face/records.h"
#include "hostile_requests.h"
#include "rpc/gob/decode_error.h"
#include "rpc/gob/decoder.h"
#include "rpc/gob/encoder.h"
#include "rpc/gob/wire_reader.h"
#include "rpc/gob/wire_writer.h"
#include "rpc/records.h"
#include "rpc/request_parser.h"

namespace {

using rpc::gob::DecodeError;
using rpc::gob::Decoder;
using rpc::gob::Encoder;
using rpc::gob::Value;

// Taking ints allows bytes above 0x7f without casts, and building byte by byte keeps zeros that
// would end a string literal.
std::string Hex(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Splits a stream into its messages (without their length prefixes).
std::vector<std::string> Messages(const std::string& stream) {
  // PeekUint reports how many bytes the length itself took, and the message follows them. In
  // kGoRequestHeader the first byte 0x2e gives a 46-byte definition, then 0x1f a 31-byte value.
  // The stream must hold whole messages, since substr would silently shorten a cut-off last one.
  std::vector<std::string> messages;
  size_t pos = 0;
  while (pos < stream.size()) {
    uint64_t length = 0;
    size_t used = rpc::gob::PeekUint(std::string_view(stream).substr(pos), &length);
    messages.push_back(stream.substr(pos + used, length));
    pos += used + length;
  }
  return messages;
}

// Values below 128 are a single byte. Larger ones are a byte holding the negated count of the
// bytes that follow, then the number with its high byte first: 256 needs two bytes, so it is fe
// (-2), 01, 00. The cases 127 and 128 sit on either side of that switch.
TEST(GobWireTest, NumbersEncodeAsTheReferenceDoes) {
  struct Case {
    uint64_t unsigned_value;
    std::string bytes;
  };
  for (const Case& c : {Case{0, Hex({0x00})}, Case{127, Hex({0x7f})}, Case{128, Hex({0xff, 0x80})},
                        Case{256, Hex({0xfe, 0x01, 0x00})},
                        Case{~0ull, Hex({0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})}}) {
    std::string out;
    rpc::gob::WireWriter(out).Uint(c.unsigned_value);
    EXPECT_EQ(out, c.bytes) << c.unsigned_value;
    rpc::gob::WireReader reader(out);
    EXPECT_EQ(reader.Uint(), c.unsigned_value);
    EXPECT_TRUE(reader.AtEnd());
  }
  // Signed numbers are sent as unsigned ones with the sign in the lowest bit: a non-negative value
  // is doubled, a negative one is complemented, doubled and given a 1. So 300 becomes 600 (02 58),
  // and -129 becomes 128, then 257 (01 01). INT64_MIN sets all 64 bits.
  struct SignedCase {
    int64_t value;
    std::string bytes;
  };
  for (const SignedCase& c :
       {SignedCase{0, Hex({0x00})}, SignedCase{1, Hex({0x02})}, SignedCase{-1, Hex({0x01})},
        SignedCase{-2, Hex({0x03})}, SignedCase{300, Hex({0xfe, 0x02, 0x58})},
        SignedCase{-129, Hex({0xfe, 0x01, 0x01})}, SignedCase{-64, Hex({0x7f})},
        SignedCase{INT64_MIN, Hex({0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff})}}) {
    std::string out;
    rpc::gob::WireWriter(out).Int(c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    rpc::gob::WireReader reader(out);
    EXPECT_EQ(reader.Int(), c.value);
  }
  std::string out;
  // A float is its 64-bit pattern with the bytes reversed, sent as an unsigned number, so the
  // zeros that end short fractions cost nothing. 17.0 is 0x4031000000000000, which reversed is
  // 0x3140.
  rpc::gob::WireWriter(out).Float(17.0);  // reference: fe 31 40
  EXPECT_EQ(out, Hex({0xfe, 0x31, 0x40}));
  EXPECT_EQ(rpc::gob::WireReader(out).Float(), 17.0);
}

// The three inputs fail differently: fe promises two bytes and one follows; f7 promises nine, more
// than a 64-bit number holds, even though nine are present; and the last has no byte at all.
TEST(GobWireTest, TruncatedAndOversizedNumbersAreRejected) {
  for (const std::string& bytes :
       {Hex({0xfe, 0x01}), Hex({0xf7, 1, 2, 3, 4, 5, 6, 7, 8, 9}), std::string()}) {
    rpc::gob::WireReader reader(bytes);
    EXPECT_THROW(reader.Uint(), DecodeError);
  }
  // The length says 5 while two bytes remain. Length has to notice this itself, before a caller
  // takes that many bytes.
  std::string short_text = Hex({0x05, 'a', 'b'});
  rpc::gob::WireReader reader(short_text);
  EXPECT_THROW(reader.Length(), DecodeError) << "a length beyond the message is refused";
}

// Request header {ServiceMethod: "FaceAPI.FetchFaceFeature", Seq: 1} as a Go
// client sends it (type id 64 there).
const std::string kGoRequestHeader =
    Hex({0x2e, 0x7f, 0x03, 0x01, 0x01, 0x07}) + "Request" +
    Hex({0x01, 0xff, 0x80, 0x00, 0x01, 0x02, 0x01, 0x0d}) + "ServiceMethod" +
    Hex({0x01, 0x0c, 0x00, 0x01, 0x03}) + "Seq" +
    Hex({0x01, 0x06, 0x00, 0x00, 0x00, 0x1f, 0xff, 0x80, 0x01, 0x18}) + "FaceAPI.FetchFaceFeature" +
    Hex({0x01, 0x01, 0x00});

// {ImagePath: "/a.jpg", TargetSDK: [1, -2, 300]}: Go defines the record
// first and the list type it uses after it.
const std::string kGoFetchRequest =
    Hex({0x4d, 0xff, 0x81, 0x03, 0x01, 0x01, 0x17}) + "FetchFaceFeatureRequest" +
    Hex({0x01, 0xff, 0x82, 0x00, 0x01, 0x03, 0x01, 0x09}) + "ImagePath" +
    Hex({0x01, 0x0c, 0x00, 0x01, 0x09}) + "TargetSDK" + Hex({0x01, 0xff, 0x84, 0x00, 0x01, 0x06}) +
    "Config" + Hex({0x01, 0x0c, 0x00, 0x00, 0x00, 0x15, 0xff, 0x83, 0x02, 0x01, 0x01, 0x07}) +
    "[]int64" +
    Hex({0x01, 0xff, 0x84, 0x00, 0x01, 0x04, 0x00, 0x00, 0x12, 0xff, 0x82, 0x01, 0x06}) + "/a.jpg" +
    Hex({0x01, 0x03, 0x02, 0x03, 0xfe, 0x02, 0x58, 0x00});

// One decoder must see the messages in order, because values refer by number to types defined
// earlier on the same stream. Of the five messages here three are definitions, for which Accept
// returns nothing, and two are values.
TEST(GobDecoderTest, ReadsAGoClientRequestWithDefinitionsInItsOrder) {
  Decoder decoder;
  std::vector<Value> values;
  for (const std::string& message : Messages(kGoRequestHeader + kGoFetchRequest)) {
    if (auto value = decoder.Accept(message)) values.push_back(*value);
  }
  ASSERT_EQ(values.size(), 2u);
  rpc::RequestHeader header = rpc::RequestHeaderFromGob(values[0]);
  EXPECT_EQ(header.service_method, "FaceAPI.FetchFaceFeature");
  EXPECT_EQ(header.seq, 1u);
  auto request = marlo::FetchFaceFeatureRequest::FromGob(values[1]);
  EXPECT_EQ(request.ImagePath, "/a.jpg");
  // On the wire the list is a count of 3, then 02, 03 and fe 02 58, which covers a positive, a
  // negative and a multi-byte number.
  EXPECT_EQ(request.TargetSDK, (std::vector<int64_t>{1, -2, 300}));
  EXPECT_EQ(request.Config, "") << "an omitted field reads as its zero value";
}

// A type id is a signed number: negative in front of a definition, positive in front of a value.
// For id 65 that gives ff 81 (-65) and ff 82 (65).
TEST(GobEncoderTest, WritesTheResponseHeaderAsGoDoes) {
  Encoder encoder;
  std::string out;
  encoder.Encode(rpc::ResponseHeaderType(), rpc::ResponseHeaderToGob({"X.Y", 7, "bad"}), out);
  // Go's bytes with its type id 70 replaced by ours, 65 (ff 82 / ff 81).
  std::string expected = Hex({0x3a, 0xff, 0x81, 0x03, 0x01, 0x01, 0x08}) + "Response" +
                         Hex({0x01, 0xff, 0x82, 0x00, 0x01, 0x03, 0x01, 0x0d}) + "ServiceMethod" +
                         Hex({0x01, 0x0c, 0x00, 0x01, 0x03}) + "Seq" +
                         Hex({0x01, 0x06, 0x00, 0x01, 0x05}) + "Error" +
                         Hex({0x01, 0x0c, 0x00, 0x00, 0x00, 0x0f, 0xff, 0x82, 0x01, 0x03}) + "X.Y" +
                         Hex({0x01, 0x07, 0x01, 0x03}) + "bad" + Hex({0x00});
  EXPECT_EQ(out, expected);

  // Emptied so that the next comparison sees just the second message. The encoder is kept, as it
  // remembers which types it has already defined.
  out.clear();
  encoder.Encode(rpc::ResponseHeaderType(), rpc::ResponseHeaderToGob({"X.Y", 0, ""}), out);
  EXPECT_EQ(out, Hex({0x08, 0xff, 0x82, 0x01, 0x03}) + "X.Y" + Hex({0x00}))
      << "a type is defined once per connection; zero and empty fields are left out";
}

// Ids are handed out from the outside in, 65 for the reply, 66 for the list and 67 for the
// element, but definitions are sent from the inside out, so each one refers to types the peer
// already knows.
TEST(GobEncoderTest, WritesNestedRecordsAndListsWithInnerDefinitionsFirst) {
  marlo::FetchFeatureReply reply;
  // The explicit length keeps the feature a byte string whatever bytes it holds. The second entry
  // is left at zero values to show how an element with nothing to send is written.
  reply.Feature.push_back({std::string("\x01\x02", 2), 1});
  reply.Feature.push_back({"", 0});
  Encoder encoder;
  std::string out;
  encoder.Encode(marlo::FetchFeatureReply::GobType(), reply.ToGob(), out);
  std::vector<std::string> messages = Messages(out);
  // The value reads: ff 82 for id 65, 01 for the first field, 02 for two elements. The first
  // element is 01 02 01 02 (field, length, two bytes), then 01 02 (next field, the number 1) and
  // its closing 00. The second element is a bare 00, and a last 00 closes the reply.
  ASSERT_EQ(messages.size(), 4u);
  // The element record (id 67), the list of it (66), the reply (65), then the
  // value; each definition as Go writes it, with our ids.
  EXPECT_EQ(messages[0], Hex({0xff, 0x85, 0x03, 0x01, 0x01, 0x18}) + "FetchFaceFeatureResponse" +
                             Hex({0x01, 0xff, 0x86, 0x00, 0x01, 0x02, 0x01, 0x07}) + "Feature" +
                             Hex({0x01, 0x0a, 0x00, 0x01, 0x03}) + "SDK" +
                             Hex({0x01, 0x04, 0x00, 0x00, 0x00}));
  EXPECT_EQ(messages[1], Hex({0xff, 0x83, 0x02, 0x01, 0x01, 0x1a}) + "[]FetchFaceFeatureResponse" +
                             Hex({0x01, 0xff, 0x84, 0x00, 0x01, 0xff, 0x86, 0x00, 0x00}));
  EXPECT_EQ(messages[2], Hex({0xff, 0x81, 0x03, 0x01, 0x01, 0x11}) + "FetchFeatureReply" +
                             Hex({0x01, 0xff, 0x82, 0x00, 0x01, 0x01, 0x01, 0x07}) + "Feature" +
                             Hex({0x01, 0xff, 0x84, 0x00, 0x00, 0x00}));
  // Go: 86 01 02 01 02 01 02 01 02 00 00 00 with its id 67 for the reply.
  EXPECT_EQ(messages[3],
            Hex({0xff, 0x82, 0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x00, 0x00, 0x00}));

  Decoder decoder;
  std::optional<Value> value;
  // Each pass overwrites `value`; the definitions leave it empty and the last message fills it.
  for (const std::string& message : messages) value = decoder.Accept(message);
  ASSERT_TRUE(value);
  auto back = marlo::FetchFeatureReply::FromGob(*value);
  ASSERT_EQ(back.Feature.size(), 2u);
  EXPECT_EQ(back.Feature[0].Feature, std::string("\x01\x02", 2));
  EXPECT_EQ(back.Feature[0].SDK, 1);
  EXPECT_EQ(back.Feature[1].Feature, "");
}

// With no name to send, the definition steps straight to the id: the 02 before ff 82 is a step of
// two fields, past the name. The value itself is just its id and the closing 00.
TEST(GobEncoderTest, WritesTheEmptyRecordAsGoWritesStructOfNothing) {
  Encoder encoder;
  std::string out;
  encoder.Encode(rpc::EmptyRecordType(), rpc::gob::Record{}, out);
  // Go: 0a ff 8b 03 01 02 ff 8c 00 00 00 03 ff 8c 00 with its id 70.
  EXPECT_EQ(out, Hex({0x0a, 0xff, 0x81, 0x03, 0x01, 0x02, 0xff, 0x82, 0x00, 0x00, 0x00, 0x03, 0xff,
                      0x82, 0x00}));
}

// Built by hand with the wire writer, since the types involved are ones a peer may send but these
// records do not use. A decoder that misjudged the length of one unknown field would read the rest
// out of step and miss Config, which is last for that reason.
TEST(GobDecoderTest, SkipsFieldsOfEveryKindItDoesNotKnow) {
  // A record {Flag bool, Ratio float, Pair complex, Tags map[string]int,
  // Grid [2]uint, Config string} from a newer client: only Config matters.
  std::string def;
  rpc::gob::WireWriter w(def);
  // Describes one field of the record. Within a record a field is announced by its distance from
  // the previous one, starting from -1, so the two 1s mean name, then type id, and 0 ends the
  // entry.
  auto field = [&](const char* name, int64_t id) {
    w.Uint(1);
    w.Text(name);
    w.Uint(1);
    w.Int(id);
    w.Uint(0);
  };
  // map[string]int as id 70, [2]uint as id 71.
  std::string map_def, array_def;
  {
    rpc::gob::WireWriter m(map_def);
    // The negative id marks the message as a definition of type 70; the same number appears again,
    // positive, inside the common part.
    m.Int(-70);
    m.Uint(4);  // field 3: map type
    m.Uint(1);
    // A step of 2 passes over the name, which is left out, and lands on the id.
    m.Uint(2);
    m.Int(70);
    m.Uint(0);  // common part: Id only
    // The key type is 6 (string) and the element type 2 (int). Of the two zeros that follow, the
    // first ends the map description and the second the whole definition.
    m.Uint(1);
    m.Int(6);
    m.Uint(1);
    m.Int(2);
    m.Uint(0);
    m.Uint(0);
  }
  {
    rpc::gob::WireWriter a(array_def);
    a.Int(-71);
    a.Uint(1);  // field 0: array type
    a.Uint(1);
    a.Uint(2);
    a.Int(71);
    a.Uint(0);
    // The element type is 3 (unsigned int), then comes the array's fixed length of 2.
    a.Uint(1);
    a.Int(3);
    a.Uint(1);
    a.Int(2);
    a.Uint(0);
    a.Uint(0);
  }
  w.Int(-72);
  // A step of 3 selects the record kind. After the common part comes the field list with its count
  // of 6, which must match the number of field() calls below.
  w.Uint(3);
  w.Uint(1);
  w.Uint(2);
  w.Int(72);
  w.Uint(0);
  w.Uint(1);
  w.Uint(6);
  field("Flag", 1);
  field("Ratio", 4);
  field("Pair", 7);
  field("Tags", 70);
  field("Grid", 71);
  field("Config", 6);
  w.Uint(0);
  w.Uint(0);
  std::string value;
  rpc::gob::WireWriter v(value);
  // A positive id starts a value. From here each field is preceded by a step of 1, as none is
  // omitted.
  v.Int(72);
  v.Uint(1);
  v.Bool(true);
  v.Uint(1);
  v.Float(0.5);
  v.Uint(1);
  // A complex number is two floats in a row, the real and the imaginary part.
  v.Float(1.0);
  v.Float(-1.0);
  // The first 1 is the step to Tags and the second is the number of map entries, here the pair "k"
  // and 9.
  v.Uint(1);
  v.Uint(1);
  v.Text("k");
  v.Int(9);
  v.Uint(1);
  // An array value carries its element count even though its type fixes it, so this 2 is followed
  // by the elements 3 and 4.
  v.Uint(2);
  v.Uint(3);
  v.Uint(4);
  v.Uint(1);
  v.Text("cfg");
  v.Uint(0);

  Decoder decoder;
  // The record is accepted between the array and the map, so when it arrives type 70 is still
  // unknown. It has to be defined by the time a value uses it.
  EXPECT_FALSE(decoder.Accept(array_def));
  EXPECT_FALSE(decoder.Accept(def)) << "a record may name types defined after it";
  EXPECT_FALSE(decoder.Accept(map_def));
  auto decoded = decoder.Accept(value);
  ASSERT_TRUE(decoded);
  auto request = marlo::FetchFaceFeatureRequest::FromGob(*decoded);
  EXPECT_EQ(request.Config, "cfg");
  EXPECT_TRUE(request.TargetSDK.empty());
}

// A definition message for `id` with the given definition record bytes.
std::string Definition(int64_t id, std::initializer_list<int> record) {
  // Only the negated id is put in front; there is no length prefix, because Accept takes a message
  // without one.
  std::string message;
  rpc::gob::WireWriter(message).Int(-id);
  return message + Hex(record);
}

// Malformed definitions break the stream; malformed values only fail
// themselves.
TEST(GobDecoderTest, RejectsBrokenDefinitionsAndValues) {
  // Defines type 65 as a record R with one int field N. The id is not repeated in the common part,
  // so it comes from the leading -65 alone. The three closing zeros end the field, the record
  // description and the definition.
  std::string record_def;
  {
    rpc::gob::WireWriter w(record_def);
    w.Int(-65);
    w.Uint(3);
    w.Uint(1);
    w.Uint(1);
    w.Text("R");
    w.Uint(0);
    w.Uint(1);
    w.Uint(1);
    w.Uint(1);
    w.Text("N");
    w.Uint(1);
    w.Int(2);
    w.Uint(0);
    w.Uint(0);
    w.Uint(0);
  }
  // A broken definition is fatal for the stream because later values may depend on the type it
  // failed to describe. A broken value costs only itself: the length prefix already says where the
  // next message begins.
  struct Case {
    const char* what;
    std::string message;
    bool breaks_stream;
  };
  // A field count of 2^40 in a message of a few bytes: the count must be checked against what is
  // left before it is used to reserve space.
  std::string huge_count;
  rpc::gob::WireWriter(huge_count).Uint(1ull << 40);
  // The bytes lean on type 65. Resending its definition is the duplicate, a step of 2 (02 after ff
  // 82) leads past its single field, and ff c8 is id 100, which nobody defined. 0b is -6, an
  // attempt to define a built-in type, and 10 is 8, the interface type.
  std::vector<Case> cases = {
      {"built-in id redefined", Hex({0x0b, 0x03, 0x00, 0x00}), true},
      {"duplicate definition", record_def, true},
      {"definition id beyond 32 bits",
       Hex({0xf8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x03}), true},
      {"two kinds set",
       Definition(66, {0x02, 0x01, 0x02, 0xff, 0x84, 0x00, 0x01, 0x04, 0x00,  //
                       0x01, 0x01, 0x02, 0xff, 0x84, 0x00, 0x00, 0x00}),
       true},
      {"no kind set", Definition(66, {0x00}), true},
      {"field count beyond message", Definition(66, {0x03, 0x02}) + huge_count, true},
      {"field of a reserved type",
       Definition(66, {0x03, 0x02, 0x01, 0x01, 0x01, 0x01, 'x', 0x01, 0x20, 0x00, 0x00, 0x00}),
       true},
      {"field number past the record", Hex({0xff, 0x82, 0x02, 0x02, 0x00}), false},
      {"value of an unknown type", Hex({0xff, 0xc8, 0x00, 0x02}), false},
      {"text longer than message", Hex({0xff, 0x82, 0x01, 0x40}) + "abc", false},
      {"extra data after the value", Hex({0xff, 0x82, 0x00, 0x00}), false},
      {"interface value", Hex({0x10, 0x00, 0x00}), false},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, so that a broken stream cannot influence the next one.
    Decoder decoder;
    decoder.Accept(record_def);
    try {
      decoder.Accept(c.message);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const DecodeError& error) {
      EXPECT_EQ(error.breaks_stream(), c.breaks_stream) << c.what << ": " << error.what();
    }
  }
}

TEST(GobDecoderTest, BoundsNestingAndDefinitionCount) {
  // A list type whose elements are lists of itself: each level costs one
  // byte, so a long message could nest deeply.
  std::string list_def =
      Hex({0xff, 0x81, 0x02, 0x01, 0x02, 0xff, 0x82, 0x00, 0x01, 0xff, 0x82, 0x00, 0x00});
  // After the id comes a 0, which precedes a value that is not a record. Each 01 is then a list of
  // one element, so 500 of them open 500 levels and the last 0 is an empty list. The zero is
  // appended as a char, since a string literal would add nothing.
  std::string deep = Hex({0xff, 0x82, 0x00}) + std::string(500, '\x01') + '\x00';
  Decoder decoder;
  decoder.Accept(list_def);
  try {
    decoder.Accept(deep);
    ADD_FAILURE() << "deep nesting accepted";
  } catch (const DecodeError& error) {
    // The definition itself is legal; just this value goes too deep, so the stream can continue.
    EXPECT_FALSE(error.breaks_stream());
  }

  rpc::gob::DecoderLimits limits;
  limits.max_definitions = 3;
  Decoder small(limits);
  // Ids 64 to 66 use up the limit of three exactly, so the third must still be accepted and the
  // fourth refused.
  for (int id = 64; id < 67; ++id) {
    std::string def;
    rpc::gob::WireWriter w(def);
    w.Int(-id);
    w.Uint(2);
    w.Uint(1);
    w.Uint(2);
    w.Int(id);
    w.Uint(0);
    w.Uint(1);
    w.Int(2);
    w.Uint(0);
    w.Uint(0);
    EXPECT_FALSE(small.Accept(def));
    if (id == 66) {
      std::string one_more = def;
      // The message starts ff 83, which is -66. Changing the second byte to 85 makes it -67, a new
      // type instead of a duplicate.
      one_more[1] = static_cast<char>(0x85);  // id 67
      EXPECT_THROW(small.Accept(one_more), DecodeError);
    }
  }
}

// What decoding a message takes stays within a stated multiple of the
// message's size: a value that would take more is refused as one that does
// not decode, and the decoder goes on with the next.
TEST(GobDecoderTest, DecodingIsBoundedByTheMessage) {
  // Small numbers show how decoding inflates a message: each engine number 2 is a single byte on
  // the wire but a whole Value in memory. The long path is the opposite, since its text takes
  // about as much room decoded as sent.
  marlo::FetchFaceFeatureRequest many_engines{"/a.jpg", std::vector<int64_t>(50000, 2), ""};
  marlo::FetchFaceFeatureRequest long_path{std::string(1 << 20, 'p'), {1}, "{}"};
  struct Case {
    const char* what;
    marlo_test::Body body;
  };
  const std::vector<Case> cases = {
      {"20,000 records naming their field with 65,536 letters",
       marlo_test::LongFieldNameList(65536, 20000)},
      {"100,000 records of no fields", marlo_test::EmptyRecordList(100000)},
      {"50,000 engine numbers", {marlo::FetchFaceFeatureRequest::GobType(), many_engines.ToGob()}},
      {"a path of 1 MiB", {marlo::FetchFaceFeatureRequest::GobType(), long_path.ToGob()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Encoder encoder;
    std::string stream;
    encoder.Encode(c.body.type, c.body.value, stream);
    std::vector<std::string> messages = Messages(stream);
    Decoder decoder;
    // The last message is the value; those before it are definitions and must go through before
    // the value's size can matter.
    for (size_t i = 0; i + 1 < messages.size(); ++i) EXPECT_FALSE(decoder.Accept(messages[i]));
    const std::string& value = messages.back();
    // Either outcome is allowed in this loop: an accepted value must have stayed within the room
    // computed from its message, and a refused one must say it was the decoding that was too
    // large. Which case gets which outcome is settled further down.
    try {
      ASSERT_TRUE(decoder.Accept(value));
      EXPECT_LE(decoder.last_value_bytes(), decoder.DecodeRoom(value.size()));
    } catch (const DecodeError& error) {
      EXPECT_FALSE(error.breaks_stream()) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind("gob: decoding a ", 0), 0u) << error.what();
    }
    // The next value of the type decodes.
    std::string again;
    // The encoder has already sent the type, so an empty record gives a short value message. The
    // same decoder reads it, which shows that a refusal does not spoil its state.
    encoder.Encode(c.body.type, rpc::gob::Record{}, again);
    EXPECT_TRUE(decoder.Accept(Messages(again).back()));
  }
  // The two whose decoding would take most are refused; the others decode
  // as sent.
  for (size_t refused : {0, 1}) {
    Encoder encoder;
    std::string stream;
    encoder.Encode(cases[refused].body.type, cases[refused].body.value, stream);
    Decoder decoder;
    std::vector<std::string> messages = Messages(stream);
    for (size_t i = 0; i + 1 < messages.size(); ++i) decoder.Accept(messages[i]);
    EXPECT_THROW(decoder.Accept(messages.back()), DecodeError) << cases[refused].what;
  }
  // The budget must not turn away ordinary large requests, so these two are compared with what was
  // sent, content included.
  for (const marlo::FetchFaceFeatureRequest& sent : {many_engines, long_path}) {
    Encoder encoder;
    std::string stream;
    encoder.Encode(marlo::FetchFaceFeatureRequest::GobType(), sent.ToGob(), stream);
    Decoder decoder;
    std::optional<Value> value;
    for (const std::string& message : Messages(stream)) value = decoder.Accept(message);
    ASSERT_TRUE(value);
    auto request = marlo::FetchFaceFeatureRequest::FromGob(*value);
    EXPECT_EQ(request.TargetSDK, sent.TargetSDK);
    EXPECT_EQ(request.ImagePath, sent.ImagePath);
  }
}

// Decoded records name their fields by the peer's definition of the type:
// one copy of a name, however many records use it.
TEST(GobDecoderTest, RecordsShareTheirTypesFieldNames) {
  marlo_test::Body body = marlo_test::LongFieldNameList(4096, 3);
  Encoder encoder;
  std::string stream;
  encoder.Encode(body.type, body.value, stream);
  Decoder decoder;
  std::optional<Value> value;
  for (const std::string& message : Messages(stream)) value = decoder.Accept(message);
  ASSERT_TRUE(value);
  // As returns a pointer that is null when the value is of another kind, hence the check before
  // the list is used.
  const auto* items = value->As<rpc::gob::Record>()->Find("Items")->As<rpc::gob::List>();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 3u);
  std::vector<const char*> names;
  for (const Value& item : *items) {
    const auto& fields = item.As<rpc::gob::Record>()->fields;
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, std::string(4096, 'A'));
    EXPECT_EQ(*fields[0].value.As<bool>(), true);
    // The addresses are collected, not the texts: equal text would also pass with a copy per
    // record, while equal addresses prove shared storage.
    names.push_back(fields[0].name.data());
  }
  EXPECT_EQ(names[0], names[1]);
  EXPECT_EQ(names[1], names[2]);
  EXPECT_LT(decoder.held_bytes(), 16u << 10) << "the definitions are held once";
  // The names outlive the decoder that read them.
  Value kept = *value;
  // Drops the other holders one after the other: the first value is reset, then the decoder is
  // moved into an object that dies at the end of its block. From then on `kept` alone must keep
  // the name alive.
  value.reset();
  { Decoder gone = std::move(decoder); }
  const auto* kept_items = kept.As<rpc::gob::Record>()->Find("Items")->As<rpc::gob::List>();
  EXPECT_EQ(kept_items->front().As<rpc::gob::Record>()->fields[0].name, std::string(4096, 'A'));
}

// A message waits in the parser, undecoded, until the room its decoding may
// take is given.
TEST(GobRequestParserTest, AMessageWaitsForRoomToBeDecoded) {
  // The callback reads this flag by reference, so setting it later opens the way without touching
  // the parser. `asked` records the size of each request for room.
  bool room = false;
  std::vector<size_t> asked;
  rpc::RequestParser parser(rpc::RequestParser::kDefaultMaxMessage, [&](size_t bytes) {
    asked.push_back(bytes);
    return room;
  });
  // The whole exchange is buffered at once, so what holds the parser back below is room and not
  // missing bytes.
  parser.Append(kGoRequestHeader + kGoFetchRequest);
  const size_t pending = parser.pending_bytes();
  rpc::RequestHeader header;
  Value body;
  std::string error;
  EXPECT_EQ(parser.Next(header, body, error), rpc::RequestParser::Status::kNoRoom);
  // A refusal can be repeated freely: the second call asks again for the same message and consumes
  // nothing, so a caller may simply try later.
  EXPECT_EQ(parser.Next(header, body, error), rpc::RequestParser::Status::kNoRoom);
  EXPECT_EQ(parser.pending_bytes(), pending) << "nothing taken";
  ASSERT_EQ(asked.size(), 2u);
  // This decoder reads no message; it only supplies the formula for the room a message of a given
  // size may take.
  Decoder sizes;
  // The first message: the header's definition.
  EXPECT_EQ(asked[0], sizes.DecodeRoom(Messages(kGoRequestHeader)[0].size()));
  // With room granted, a single call works through the five buffered messages, definitions
  // included, and returns the header and body together.
  room = true;
  ASSERT_EQ(parser.Next(header, body, error), rpc::RequestParser::Status::kRequest) << error;
  EXPECT_EQ(header.service_method, "FaceAPI.FetchFaceFeature");
  EXPECT_EQ(marlo::FetchFaceFeatureRequest::FromGob(body).TargetSDK,
            (std::vector<int64_t>{1, -2, 300}));
  EXPECT_EQ(parser.pending_bytes(), 0u);
  EXPECT_GT(parser.last_body_decoded_bytes(), 0u);
}

// These records are well formed as gob but do not match what the request expects, so the error
// comes from FromGob and not from the decoder. It must not break the stream, and it names the
// field so that the sender can find it.
TEST(GobRecordTest, FieldsOfTheWrongKindAreValueErrors) {
  rpc::gob::Record record;
  record.Add("ImagePath", int64_t{5});
  try {
    marlo::FetchFaceFeatureRequest::FromGob(record);
    ADD_FAILURE() << "accepted";
  } catch (const DecodeError& error) {
    EXPECT_FALSE(error.breaks_stream());
    EXPECT_NE(std::string(error.what()).find("ImagePath"), std::string::npos);
  }
  rpc::gob::Record engines;
  // The first element is fine and the second is text, so checking just the head of the list would
  // not catch it.
  engines.Add("TargetSDK", rpc::gob::List{int64_t{1}, std::string("2")});
  EXPECT_THROW(marlo::FetchFaceFeatureRequest::FromGob(engines), DecodeError);
  // Here the value is not a record at all, so there are no fields to look up.
  EXPECT_THROW(marlo::FetchFaceFeatureRequest::FromGob(Value(int64_t{3})), DecodeError);
}

}  // namespace

namespace {

// The encoder's counterpart to a failed decode: a value that does not match its declared type is
// the caller's mistake, reported as std::invalid_argument, and must leave both the output and the
// encoder's memory of sent types as they were.
TEST(GobEncoderTest, AValueThatDoesNotFitItsTypeLeavesNoTrace) {
  auto inner = rpc::gob::Type::Record("Inner", {rpc::gob::Field{"N", rpc::gob::Type::Int()}});
  auto outer = rpc::gob::Type::Record("Outer", {rpc::gob::Field{"In", inner}});
  rpc::gob::Record bad_inner;
  // The mismatch sits one level down, so the outer record looks right and the error turns up only
  // when the inner one is examined.
  bad_inner.Add("N", std::string("not a number"));
  rpc::gob::Record bad;
  bad.Add("In", bad_inner);
  Encoder encoder;
  // Starting with text in the buffer shows that a failure neither adds partial bytes nor clears
  // what was there.
  std::string out = "kept";
  EXPECT_THROW(encoder.Encode(outer, bad, out), std::invalid_argument);
  EXPECT_EQ(out, "kept");

  // The definitions are still sent with the next good value, under the same ids.
  rpc::gob::Record good_inner;
  good_inner.Add("N", int64_t{3});
  rpc::gob::Record good;
  good.Add("In", good_inner);
  std::string sent;
  encoder.Encode(outer, good, sent);
  // A new encoder serves as the reference. Equal bytes mean that the failed attempt used up no ids
  // and did not mark a definition as already sent; otherwise the peer would receive a value of a
  // type it was never told about.
  Encoder fresh;
  std::string expected;
  fresh.Encode(outer, good, expected);
  EXPECT_EQ(sent, expected);
}

}  // namespace
