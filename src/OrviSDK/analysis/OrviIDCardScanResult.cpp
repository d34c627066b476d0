/*
 * Turns what the OCR engine read on one card side into an object that clients query by text key.
 * The card model and side pick a table that pairs engine field ids with keys, and creation copies
 * each field the engine delivers into a map. After that GetString answers from the map alone,
 * without the engine. Creation therefore has to happen before the engine reads another card.
 * Results that carry only a status have an empty map.
 */
#include "OrviIDCardScanResult.h"

#include <cstring>
#include <new>

#include "CharString.h"
#include "idcard/HVVarnelEngine.h"

namespace {

using ScanFieldType = OrviIDCardScanResult::FieldType;

// The ids are the engine's field numbers and the keys are what clients pass to GetString, so
// changing either breaks one side of the pairing.
constexpr ScanFieldType kScanFrontFields[] = {
    {0, "TWID:FRONT:NAME"}, {1, "TWID:FRONT:BIRTH"}, {2, "TWID:FRONT:ISSUE"},
    {3, "TWID:FRONT:SEX"},  {4, "TWID:FRONT:ID"},
};
constexpr ScanFieldType kScanBackFields[] = {
    {5, "TWID:BACK:FATHER"},           {6, "TWID:BACK:MOTHER"},         {7, "TWID:BACK:SPOUSE"},
    {8, "TWID:BACK:MILITARY_SERVICE"}, {9, "TWID:BACK:PLACE_OF_BIRTH"}, {10, "TWID:BACK:ADDRESS"},
    {11, "TWID:BACK:SERIAL_NO"},
};
constexpr ScanFieldType kScanHealthFields[] = {
    {12, "TWID:HEALTH:NAME"},
    {13, "TWID:HEALTH:ID"},
    {14, "TWID:HEALTH:BIRTH"},
    {15, "TWID:HEALTH:SERIAL_NO"},
};
constexpr ScanFieldType kScanResidentFields[] = {{44, "TWID:ARC:ID"}};

// Takes the row count from the array type, so a table can grow without a second number to update.
template <size_t N>
const ScanFieldType* ScanFieldTable(const ScanFieldType (&table)[N], uint32_t* count) {
  *count = static_cast<uint32_t>(N);
  return table;
}

// A null card model matches no name and so falls through to the choice by side.
bool ScanModelIs(const char* cardModel, const char* name) {
  return cardModel != nullptr && std::strcmp(cardModel, name) == 0;
}

}  // namespace

// The health and resident cards have one table whatever the side. For other models, side 2 picks
// the back and other values the front.
const ScanFieldType* OrviIDCardScanResult::GetFieldTypeMap(const char* cardModel, uint32_t side,
                                                           uint32_t* count) {
  if (ScanModelIs(cardModel, "TW_HEALTH_ID")) return ScanFieldTable(kScanHealthFields, count);
  if (ScanModelIs(cardModel, "TW_ARC_ID")) return ScanFieldTable(kScanResidentFields, count);
  if (side == 2) return ScanFieldTable(kScanBackFields, count);
  return ScanFieldTable(kScanFrontFields, count);
}

// Looks the status up by code: 0 gives 1, 1 gives 2, 18 gives 6, and both 5 and 19 give 5. Codes 2
// and 6 to 17 give 0, and codes outside the table give -1.
int32_t OrviIDCardScanResult::ToScanResultStatus(int32_t ocrCode) {
  static constexpr int32_t kStatusOfCode[] = {1, 2, 0, 3, 4, 5, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 6, 5};
  if (ocrCode < 0 || ocrCode >= static_cast<int32_t>(std::size(kStatusOfCode))) return -1;
  return kStatusOfCode[ocrCode];
}

bool OrviIDCardScanResult::CreateInstance(int32_t status, IOrviIDCardScanResult** out) {
  return BaseObject::CreateRefCounted<OrviIDCardScanResult>(out, status);
}

bool OrviIDCardScanResult::CreateInstance(const char* cardModel, uint32_t side, int32_t status,
                                          const std::shared_ptr<HVVarnelEngine>& engine,
                                          IOrviIDCardScanResult** out) {
  if (out == nullptr) return false;
  OrviIDCardScanResult* result = new (std::nothrow) OrviIDCardScanResult(status);
  if (result == nullptr) return false;
  // Takes the caller's reference before the fields are filled, so the Release on failure destroys
  // the object.
  result->AddRef();
  try {
    uint32_t count = 0;
    const ScanFieldType* table = GetFieldTypeMap(cardModel, side, &count);
    // Without an engine the loop doesn't run and the result has no fields.
    for (uint32_t i = 0; engine && i < count; ++i) {
      const char* text = nullptr;
      // A field the engine can't deliver is left out rather than stored empty.
      if ((*engine)->GetField(table[i].fieldId, &text, nullptr) == 0 && text != nullptr) {
        result->fields_[table[i].key] = text;
      }
    }
  } catch (const std::bad_alloc&) {
    result->Release();
    return false;
  }
  *out = result;
  return true;
}

// A key that is unknown or whose field wasn't read gives -4, just like a null key.
int32_t OrviIDCardScanResult::GetString(const char* key, BaseObject::ICharString** out) {
  if (key == nullptr) return -4;
  const auto found = fields_.find(key);
  if (found == fields_.end()) return -4;
  return BaseObject::CharString::CreateInstance(found->second.c_str(), out) ? 0 : -2;
}

// The fields are text only, so the getters for other types refuse every key.
int32_t OrviIDCardScanResult::GetUInt32(const char*, uint32_t*) { return -4; }
int32_t OrviIDCardScanResult::GetUInt64(const char*, uint64_t*) { return -4; }
int32_t OrviIDCardScanResult::GetFloat(const char*, float*) { return -4; }
int32_t OrviIDCardScanResult::GetBlob(const char*, BaseObject::IBlob**) { return -4; }
int32_t OrviIDCardScanResult::GetRefObject(const char*, BaseObject::IRefCountedObject**) {
  return -4;
}

bool OrviIDCardScanResult::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviIDCardScanResult*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}
