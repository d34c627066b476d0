/*
 * Pins the numeric values, storage types and texts of the enumerations, along with colour tables,
 * event sets and enrolment names. Expected rows are written as plain numbers, so renumbering an
 * enumerator fails a test even when its name and text stay the same. Short tables are compared row
 * by row through ExpectTable, and where a text-to-enum table is tested in full, ExpectInverse
 * derives its contents from the forward one. Long tables are first turned into maps with integer
 * keys, so that one loop can check their size, ends and samples.
 */
#include "zel_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace qoral {
namespace kovis {
namespace {

// The parameter does not enter the alias: Rows is the same vector type for each enumeration and
// the argument just labels the list. ExpectTable therefore deduces Enum from the table alone, and
// a wrong label would still compile.
template <typename Enum>
using Rows = std::vector<std::pair<int, std::string>>;

// Checks that the enum-to-text table holds exactly the expected rows.
template <typename Enum>
void ExpectTable(const std::map<Enum, std::string>& table, const Rows<Enum>& expected) {
  // With equal sizes, finding each expected row also rules out surplus ones, as long as the
  // expected list repeats no value. A failed ASSERT leaves this helper, not the calling test,
  // which goes on to its next check.
  ASSERT_EQ(table.size(), expected.size());
  for (const auto& [value, text] : expected) {
    const auto it = table.find(static_cast<Enum>(value));
    // Must be fatal, because the next line dereferences the iterator.
    ASSERT_NE(it, table.end()) << "value " << value;
    EXPECT_EQ(it->second, text) << "value " << value;
  }
}

// Checks that the text-to-enum table is the exact inverse of the forward one,
// plus any extra rows.
template <typename Enum>
void ExpectInverse(const std::map<Enum, std::string>& forward,
                   const std::map<std::string, Enum>& reverse,
                   const std::map<std::string, Enum>& extra = {}) {
  // Also demands distinct texts: two enumerators with the same text would collapse into one
  // reverse entry and leave the count short. For the object types, 22 forward rows and one extra
  // make 23.
  EXPECT_EQ(reverse.size(), forward.size() + extra.size());
  for (const auto& [value, text] : forward) {
    const auto it = reverse.find(text);
    ASSERT_NE(it, reverse.end()) << text;
    EXPECT_EQ(it->second, value) << text;
  }
  // Extra rows are accepted on reading but never produced on writing, since the forward table
  // holds one text per value.
  for (const auto& [text, value] : extra) {
    const auto it = reverse.find(text);
    ASSERT_NE(it, reverse.end()) << "'" << text << "'";
    EXPECT_EQ(it->second, value);
  }
}

// These checks run while compiling, so a changed storage type stops the build instead of failing a
// test; SUCCEED is what remains at run time. EventType, EventStatus and CrossLineDirection need a
// signed type because their "none" is -1.
TEST(ZelTypesTest, EnumerationsHaveTheirStorageSizes) {
  static_assert(std::is_same_v<std::underlying_type_t<ZelObjectType>, int8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<ObjectAttrType>, uint8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<AttrColor>, uint8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<AttrBool>, uint8_t>);
  // For these four the size alone is fixed; whether the underlying type is signed stays open.
  static_assert(sizeof(AttrBrand) == 4 && sizeof(AnimalType) == 4);
  static_assert(sizeof(ZelObjectTypeExt) == 4 && sizeof(RecognitionLevel) == 4);
  static_assert(std::is_same_v<std::underlying_type_t<ZelTamperType>, uint8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<FaceVerifyType>, uint8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<EventType>, int8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<EventStatus>, int8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<CrossLineDirection>, int8_t>);
  static_assert(std::is_same_v<std::underlying_type_t<EPTZMount>, uint8_t>);
  SUCCEED();
}

// Here "none" is 0, unlike the event enumerations, where it is -1 and 0 already means something.
TEST(ZelTypesTest, ObjectTypeTextsBothWays) {
  ExpectTable(
      s_ZelObjectTypeToString,
      Rows<ZelObjectType>{{0, "none"},         {1, "person"},  {2, "face"},   {3, "face_mask"},
                          {4, "vehicle"},      {5, "package"}, {6, "animal"}, {7, "pet"},
                          {8, "licensePlate"}, {9, "motion"},  {10, "car"},   {11, "bus"},
                          {12, "truck"},       {13, "van"},    {14, "suv"},   {15, "bike"},
                          {16, "motorcycle"},  {17, "gun"},    {18, "pad"},   {19, "mobile"},
                          {20, "printPaper"},  {21, "doll"}});
  // The extra row gives kNone a second text on the way in; on the way out it is always "none".
  ExpectInverse(s_ZelObjectTypeToString, s_StringToZelObjectType, {{"", ZelObjectType::kNone}});
  EXPECT_EQ(s_StringToZelObjectType.at("printPaper"), ZelObjectType::kPrintPaper);
  // Texts are case-sensitive.
  for (const char* unknown : {"PrintPaper", "Face", "FACE", " face", "unknown"}) {
    // Looked up with count, since at() would throw on a missing key. The entry with a leading
    // space shows that texts are not trimmed either.
    EXPECT_EQ(s_StringToZelObjectType.count(unknown), 0u) << unknown;
  }
}

TEST(ZelTypesTest, AttributeAndColourTexts) {
  // Checked in this direction only, as is the table for AttrBool below, while the colours are
  // checked both ways.
  ExpectTable(s_ObjectAttributeToString, Rows<ObjectAttrType>{{0, "vehicleType"},
                                                              {1, "color"},
                                                              {2, "faceMask"},
                                                              {3, "gender"},
                                                              {4, "ageType"},
                                                              {5, "backpack"},
                                                              {6, "glasses"},
                                                              {7, "handbag"},
                                                              {8, "hat"},
                                                              {9, "holdObject"},
                                                              {10, "shoulderBag"},
                                                              {11, "upperClothingColor"},
                                                              {12, "lowerClothingColor"},
                                                              {13, "viewpoint"},
                                                              {14, "occluded"},
                                                              {15, "upperClothingLength"},
                                                              {16, "lowerClothingLength"}});
  // The last row, "undefined", has a text like the other colours, but no drawing colour, as the
  // DrawingColours test shows.
  ExpectTable(s_AttrColorToString, Rows<AttrColor>{{0, "black"},
                                                   {1, "blue"},
                                                   {2, "brown"},
                                                   {3, "gray"},
                                                   {4, "green"},
                                                   {5, "orange"},
                                                   {6, "pink"},
                                                   {7, "purple"},
                                                   {8, "red"},
                                                   {9, "white"},
                                                   {10, "yellow"},
                                                   {11, "undefined"}});
  ExpectInverse(s_AttrColorToString, s_StringToAttrColor);
  ExpectTable(s_AttrBoolToString, Rows<AttrBool>{{0, "no"}, {1, "yes"}, {2, "uncertain"}});
}

TEST(ZelTypesTest, LevelVerdictTamperAndMountTextsBothWays) {
  ExpectTable(s_ZelTamperTypeToString, Rows<ZelTamperType>{{0, "abnormal_moving"},
                                                           {1, "abnormal_exposure"},
                                                           {2, "abnormal_occlusion"},
                                                           {3, "abnormal_button"}});
  ExpectInverse(s_ZelTamperTypeToString, s_StringToZelTamperType);
  ExpectTable(s_FaceVerifyTypeToString, Rows<FaceVerifyType>{{1, "is_invalid_cropped"},
                                                             {2, "occluded"},
                                                             {3, "blur_motion"},
                                                             {4, "blur_focus"},
                                                             {5, "bad_pose"},
                                                             {6, "non_face"}});
  ExpectInverse(s_FaceVerifyTypeToString, s_StringToFaceVerifyType);
  // The values start at 1, so 0 has no text and at() would throw for it. The cast itself is well
  // defined, because the enumeration has a fixed underlying type.
  EXPECT_EQ(s_FaceVerifyTypeToString.count(static_cast<FaceVerifyType>(0)), 0u);
  ExpectTable(
      s_RecognitionLevelToString,
      Rows<RecognitionLevel>{
          {0, "low"}, {1, "medium"}, {2, "high"}, {3, "critical"}, {4, "auto"}, {5, "none"}});
  ExpectInverse(s_RecognitionLevelToString, s_StringToRecognitionLevel);
  ExpectTable(s_EPTZMountToString,
              Rows<EPTZMount>{{0, "none"}, {1, "ceiling"}, {2, "wall"}, {3, "desk"}});
  ExpectInverse(s_EPTZMountToString, s_StringToEPTZMount);
}

// Both status tables share the EventStatus enumeration, so the same value reads differently by
// context: 0 is "enter" in one and "start" in the other, 2 is "leave" or "stop". The remaining
// three values read alike, and whoever prints a status has to pick the table that fits the event.
TEST(ZelTypesTest, EventTexts) {
  ExpectTable(s_EventTypeToString, Rows<EventType>{{-1, "none"},
                                                   {0, "motion"},
                                                   {1, "zone"},
                                                   {2, "line"},
                                                   {3, "person_in_front"},
                                                   {4, "access_trigger"},
                                                   {5, "package"},
                                                   {6, "loiter"},
                                                   {7, "tamper"},
                                                   {8, "exclude_zone"}});
  ExpectTable(
      s_EventStatusToString,
      Rows<EventStatus>{{-1, "none"}, {0, "enter"}, {1, "moving"}, {2, "leave"}, {3, "warmup"}});
  ExpectTable(
      s_MotionEventStatusToString,
      Rows<EventStatus>{{-1, "none"}, {0, "start"}, {1, "moving"}, {2, "stop"}, {3, "warmup"}});
  ExpectTable(s_CrossLineDirectionToString,
              Rows<CrossLineDirection>{{-1, "none"}, {0, "A2B"}, {1, "B2A"}});
  // Three directions and one extra row for kNone make four entries.
  ExpectInverse(s_CrossLineDirectionToString, s_StringToCrossLineDirection,
                {{"", CrossLineDirection::kNone}});
  EXPECT_EQ(DETECT_INTERVAL_EVENT_TYPES,
            (std::set<EventType>{EventType::kZone, EventType::kLine, EventType::kPersonInFront,
                                 EventType::kLoiter}));
  // The interval set above without kPersonInFront. Sets compare by content, so the order in which
  // the values are listed does not matter.
  EXPECT_EQ(DETECT_ZONE_LINE_TYPES,
            (std::set<EventType>{EventType::kZone, EventType::kLine, EventType::kLoiter}));
}

// The long tables have different key types and could not share one array of cases; integer keys
// give them a common type. Distinct enumerators have distinct numbers here, so no row is lost in
// the conversion.
template <typename Enum>
std::map<int, std::string> ToIntKeys(const std::map<Enum, std::string>& table) {
  std::map<int, std::string> rows;
  for (const auto& [value, text] : table) rows[static_cast<int>(value)] = text;
  return rows;
}

// The long tables are contiguous from 0; checking their ends and a few rows in
// between catches a dropped or shifted row.
TEST(ZelTypesTest, LongTablesAreContiguousWithTheirEnds) {
  // Map keys are unique integers, so a table of n rows that starts at 0 and ends at n - 1 cannot
  // have a gap: 23 animal rows from 0 to 22 must use each number between. The samples then tie
  // texts to numbers, which the key check alone would not do.
  const struct {
    const std::map<int, std::string> rows;
    size_t size;
    std::vector<std::pair<int, std::string>> samples;
  } cases[] = {
      {ToIntKeys(s_AttrBrandToString),
       71,
       {{0, "abarth"},
        {7, "bmw"},
        {37, "lexus"},
        {59, "rollsroyce"},
        {69, "volvo"},
        {70, "undefined"}}},
      {ToIntKeys(s_AnimalTypeToString),
       23,
       {{0, "badger"}, {13, "mountain lion"}, {21, "squirrel"}, {22, "undefined"}}},
      {ToIntKeys(s_ZelObjectTypeExtToString),
       86,
       {{0, "person"},
        {9, "traffic light"},
        {62, "tv"},
        {67, "cell phone"},
        {79, "toothbrush"},
        {80, "vehicle"},
        {81, "animal"},
        {82, "animal"},
        {83, "face"},
        {84, "gun"},
        {85, "fire"}}},
  };
  for (const auto& c : cases) {
    // Fatal, so that the first and last rows are read from a map known not to be empty.
    ASSERT_EQ(c.rows.size(), c.size);
    EXPECT_EQ(c.rows.begin()->first, 0);
    EXPECT_EQ(c.rows.rbegin()->first, static_cast<int>(c.size) - 1);
    // In the last table 81 and 82 are both "animal", so that text does not lead back to a single
    // value.
    for (const auto& [value, text] : c.samples) EXPECT_EQ(c.rows.at(value), text);
  }
}

TEST(ZelTypesTest, DrawingColours) {
  // Fewer entries than the 22 object types: kPad, for one, has no colour, so at() would throw for
  // it. Code that draws an arbitrary type has to look it up first.
  EXPECT_EQ(s_ZelObjectTypeToColor.size(), 18u);
  EXPECT_EQ(s_ZelObjectTypeToColor.at(ZelObjectType::kCar), cv::Scalar(39, 33, 25, 0));
  EXPECT_EQ(s_ZelObjectTypeToColor.at(ZelObjectType::kGun), cv::Scalar(204, 50, 153, 0));
  EXPECT_EQ(s_ZelObjectTypeToColor.count(ZelObjectType::kPad), 0u);
  EXPECT_EQ(s_ZelObjectTypeToColorStr.size(), 11u);
  EXPECT_EQ(s_ZelObjectTypeToColorStr.at(ZelObjectType::kPerson), "red");
  // The two colour tables cover different types: a car has a scalar colour but no colour name.
  EXPECT_EQ(s_ZelObjectTypeToColorStr.count(ZelObjectType::kCar), 0u);
  EXPECT_EQ(s_AttrColorToColor.size(), 11u);
  EXPECT_EQ(s_AttrColorToColor.count(AttrColor::kUndefined), 0u);
  // Channels are in OpenCV's blue, green, red order: orange is no blue, some green and full red.
  // Read as red first, it would come out as a shade of blue.
  EXPECT_EQ(s_AttrColorToColor.at(AttrColor::kOrange), cv::Scalar(0, 140, 255, 0));
  ASSERT_EQ(s_VehicleAttrRemap.size(), 6u);
  // The six types in this table all fold into kVehicle; a bike is not among them and keeps its own
  // type.
  for (const auto& [from, to] : s_VehicleAttrRemap) EXPECT_EQ(to, ZelObjectType::kVehicle);
  EXPECT_EQ(s_VehicleAttrRemap.count(ZelObjectType::kBike), 0u);
}

TEST(ZelTypesTest, EnrollmentNames) {
  EXPECT_EQ(kPathDelimiter, "/");
  EXPECT_EQ(kFaceDatabaseBaseName, "zelface");
  // The two file names are the base name above with a suffix, written out in full, so changing the
  // base name alone fails here.
  EXPECT_EQ(kFaceEnrollDatabaseName, "zelface.db");
  EXPECT_EQ(kFaceEnrollDatabaseIndexName, "zelface.json");
  EXPECT_EQ(kDummySubjectName, "<unr>");
  EXPECT_EQ(kDummyInstanceName, "");
  // Stored metadata files carry this spelling.
  EXPECT_EQ(kKeyIgnoredInstanceIds, "IngnoredInstanceIds");
  EXPECT_EQ(kKeyIgnoredSubjectIds, "IgnoredSubjectIds");
  EXPECT_EQ(kKeySubjectNameToIdMap, "SubjectNameToIdMap");
  // A character's position is the six-bit value it encodes, so length and order both matter. The
  // slices sit on the seams: 24 to 27 runs from upper to lower case, and 60 to 63 from the digits
  // to the two symbols.
  EXPECT_EQ(base64_chars.size(), 64u);
  EXPECT_EQ(base64_chars.substr(24, 4), "YZab");
  EXPECT_EQ(base64_chars.substr(60), "89+/");
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
