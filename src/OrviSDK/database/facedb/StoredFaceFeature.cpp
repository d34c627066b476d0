/*
 * Writes and reads feature records as a header of version, type and subtype followed by either
 * counted floats or three length-prefixed byte fields. The readers check each length against its
 * limit before the data is read, and mark the reader as rejected when it is too large. Parse and
 * ParseInner then take their verdict from Finished alone.
 */
#include "facedb/StoredFaceFeature.h"

#include "ByteCodec.h"
#include "OrviSDK/FR_Result.h"

namespace {

bool StoredReadField(ByteCodec::ByteReader& reader, uint32_t limit, std::vector<uint8_t>* out) {
  const uint32_t length = reader.ReadCompactSize();
  if (!reader.Ok() || length > limit) {
    reader.Reject();
    return false;
  }
  return reader.ReadBytes(out, length);
}

bool StoredReadFloats(ByteCodec::ByteReader& reader, std::vector<float>* out) {
  const uint32_t count = reader.ReadCompactSize();
  if (!reader.Ok() || count > StoredFaceFeature::kMaxFloats) {
    reader.Reject();
    return false;
  }
  // The count is at most 2048 by now, so a false count in a damaged record can make this allocate
  // no more than 8192 bytes.
  out->assign(count, 0.0f);
  return reader.ReadFloats(out->data(), count);
}

void StoredWriteField(ByteCodec::ByteWriter& writer, const std::vector<uint8_t>& field) {
  writer.WriteCompactSize(static_cast<uint32_t>(field.size()));
  writer.WriteBytes(field.data(), field.size());
}

}  // namespace

// The count must not exceed kMaxFloats: it is not checked here, and Parse refuses a record with
// more.
std::vector<uint8_t> StoredFaceFeature::EncodePlain(int32_t featureType, int32_t featureSubType,
                                                    const float* values, uint32_t count) {
  ByteCodec::ByteWriter writer;
  writer.WriteI32(kPlainVersion);
  writer.WriteI32(featureType);
  writer.WriteI32(featureSubType);
  writer.WriteCompactSize(count);
  writer.WriteFloats(values, count);
  return writer.Bytes();
}

std::vector<uint8_t> StoredFaceFeature::EncodeEncrypted(
    int32_t featureType, int32_t featureSubType, const std::vector<uint8_t>& ciphertext,
    const std::vector<uint8_t>& wrappedTag, const std::vector<uint8_t>& additionalData) {
  ByteCodec::ByteWriter writer;
  writer.WriteI32(kEncryptedVersion);
  writer.WriteI32(featureType);
  writer.WriteI32(featureSubType);
  StoredWriteField(writer, ciphertext);
  StoredWriteField(writer, wrappedTag);
  StoredWriteField(writer, additionalData);
  return writer.Bytes();
}

// Has no header, because a version 2 record keeps the version and both types outside the
// ciphertext.
std::vector<uint8_t> StoredFaceFeature::EncodeInner(const float* values, uint32_t count) {
  ByteCodec::ByteWriter writer;
  writer.WriteCompactSize(count);
  writer.WriteFloats(values, count);
  return writer.Bytes();
}

// Vectors belonging to the other version are not cleared, so out should be a fresh object.
int32_t StoredFaceFeature::Parse(const uint8_t* bytes, size_t length, StoredFaceFeature* out) {
  if (bytes == nullptr || length < kHeaderSize) return FR_INCONSISTENT_VERSION;
  ByteCodec::ByteReader reader(bytes, length);
  out->version = reader.ReadI32();
  out->featureType = reader.ReadI32();
  out->featureSubType = reader.ReadI32();
  if (out->version == 0) return FR_INCONSISTENT_VERSION;
  if (out->version == kEncryptedVersion) {
    // The results of these reads can go unused because an oversized field calls Reject, which
    // Finished accounts for below.
    StoredReadField(reader, kMaxCiphertext, &out->ciphertext);
    StoredReadField(reader, kTagSize, &out->wrappedTag);
    StoredReadField(reader, kTagSize, &out->additionalData);
  } else {
    StoredReadFloats(reader, &out->values);
  }
  return reader.Finished() ? FR_OK : FR_INCONSISTENT_VERSION;
}

int32_t StoredFaceFeature::ParseInner(const uint8_t* bytes, size_t length,
                                      std::vector<float>* out) {
  if (bytes == nullptr) return FR_INCONSISTENT_VERSION;
  ByteCodec::ByteReader reader(bytes, length);
  // Floats may already be in out when the record is refused, so its content counts only with
  // FR_OK.
  StoredReadFloats(reader, out);
  return reader.Finished() ? FR_OK : FR_INCONSISTENT_VERSION;
}
