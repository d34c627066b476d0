// The printed fields of one scanned card side, copied out of the OCR engine when it is made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "OrviSDK/IOrviIDCardRecognizer.h"
#include "RefCountedObject.h"

class HVVarnelEngine;

class OrviIDCardScanResult : public BaseObject::RefCountedObject<IOrviIDCardScanResult> {
 public:
  struct FieldType {
    int32_t fieldId;
    const char* key;
  };

  explicit OrviIDCardScanResult(int32_t status) : status_(status) {}

  // A result that holds only its status.
  static bool CreateInstance(int32_t status, IOrviIDCardScanResult** out);
  // A result with the fields the engine read for this card model and side.
  static bool CreateInstance(const char* cardModel, uint32_t side, int32_t status,
                             const std::shared_ptr<HVVarnelEngine>& engine,
                             IOrviIDCardScanResult** out);

  // The field table of a card model and side; *count gets its rows.
  static const FieldType* GetFieldTypeMap(const char* cardModel, uint32_t side, uint32_t* count);
  // The status of the OCR engine's deciding code; -1 for codes that have none.
  static int32_t ToScanResultStatus(int32_t ocrCode);

  int32_t GetStatus() override { return status_; }
  int32_t GetString(const char* key, BaseObject::ICharString** out) override;
  int32_t GetUInt32(const char* key, uint32_t* value) override;
  int32_t GetUInt64(const char* key, uint64_t* value) override;
  int32_t GetFloat(const char* key, float* value) override;
  int32_t GetBlob(const char* key, BaseObject::IBlob** out) override;
  int32_t GetRefObject(const char* key, BaseObject::IRefCountedObject** out) override;
  // Id 1 gives IOrviIDCardScanResult.
  bool QueryInterface(const uint32_t& id, void** out) override;

 private:
  int32_t status_;
  std::map<std::string, std::string> fields_;
};
