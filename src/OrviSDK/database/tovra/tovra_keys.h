// Seeker type names and parameter keys of the tovra engine, compared by their text.
#pragma once

namespace halvex {
namespace tovra {

// Create accepts this name; the half seeker's name below is answered with E_HALVEX_INVALIDARG.
constexpr const char kSpFastHnswSeeker[] = "halvex::tovra::SpFastHnswSeeker";
constexpr const char kSpFastHalfHnswSeeker[] = "halvex::tovra::SpFastHalfHnswSeeker";

// The word after the scope names the type to store: UInt32 for uint32_t, SizeType for uint64_t,
// Bool for bool and String for String, not std::string. A misspelt key is not found, so an
// optional parameter silently takes its default.
constexpr const char kUInt32Dimension[] = "halvex::UInt32 Dimension";
constexpr const char kUInt32HnswM[] = "halvex::UInt32 HNSW_M";
constexpr const char kUInt32HnswEfConstruction[] = "halvex::UInt32 HNSW_efConstruction";
constexpr const char kUInt32HnswEfSearch[] = "halvex::UInt32 HNSW_efSearch";
constexpr const char kUInt32HnswProfileLevel[] = "halvex::UInt32 HNSW_ProfileLevel";
constexpr const char kSizeTypeMinElementSize[] = "halvex::SizeType FHNSW_MinElementSize";
constexpr const char kBoolTempFileCache[] = "halvex::Bool FHNSW_TempFileCache";
constexpr const char kStringTempFileCachePath[] = "halvex::String FHNSW_TempFileCachePath";
constexpr const char kUInt64MaxNumOfElements[] = "halvex::UInt64 FHNSW_maxNumOfElements";
constexpr const char kUInt64CurrentNumOfElements[] = "halvex::UInt64 FHNSW_currentNumOfElements";
constexpr const char kUInt32ForceUpdateIndex[] = "halvex::UInt32 HNSW_ForceUpdate_Index";

}  // namespace tovra
}  // namespace halvex
