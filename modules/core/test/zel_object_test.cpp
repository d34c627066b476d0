/*
 * Checks the ZelObject record as it is built, copied, moved and given attributes. The recurring
 * theme is ownership: plain values belong to each record, while face information and the attribute
 * map hang on shared pointers that copies have in common. The map appears with the first SetAttr,
 * so whether two records see each other's attributes depends on whether that call came before or
 * after the copy. Moving hands the pointers and vectors over and leaves a record that can be
 * assigned again.
 */
#include "zel_object.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace qoral {
namespace kovis {
namespace {

// The accessors take the attribute as a template argument, so it has to be a compile-time
// constant.
constexpr ObjectAttrType kMask = ObjectAttrType::kFaceMask;

TEST(ZelObjectTest, DefaultRecordHasDocumentedDefaults) {
  const ZelObject object;
  EXPECT_EQ(object.type, ZelObjectType::kNone);
  EXPECT_EQ(object.conf, 0.0f);
  EXPECT_EQ(object.objectId, 0);
  EXPECT_EQ(object.auxId, -1);
  EXPECT_EQ(object.parentId, -1);
  EXPECT_EQ(object.parentType, ZelObjectType::kNone);
  EXPECT_EQ(object.box, cv::Rect2f());
  EXPECT_EQ(object.spare1, -1);
  EXPECT_EQ(object.spareIndex, -1);
  EXPECT_EQ(object.spareScore, -1.0f);
  EXPECT_TRUE(object.embeddingValid);
  EXPECT_TRUE(object.matchAllowed);
  EXPECT_FALSE(object.lost);
  EXPECT_FALSE(object.stationary);
  EXPECT_FALSE(object.pivotUpdated);
  EXPECT_EQ(object.faceInfo, nullptr);
  EXPECT_EQ(object.attributes, nullptr);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument. With no attribute map yet, the getters answer with an empty optional.
  EXPECT_FALSE((object.GetAttrVal<kMask, std::string>().has_value()));
  EXPECT_FALSE(object.GetAttrConf<kMask>().has_value());
}

TEST(ZelObjectTest, FaceInformationDefaults) {
  const ObjectIDs ids;
  EXPECT_EQ(ids.subjectId, kInvalidSubjectId);
  // The invalid id is the largest 32-bit value, so 0 does not mark a missing subject.
  EXPECT_EQ(ids.subjectId, 0xFFFFFFFFu);
  EXPECT_EQ(ids.extraId1, -1);
  EXPECT_EQ(ids.extraId2, -1);
  EXPECT_TRUE(ids.flagB);
  EXPECT_EQ(ids.similarity, -1.0f);
  EXPECT_EQ(ids.qualityScore, -1.0f);
  EXPECT_EQ(ids.accessName, "");
  EXPECT_EQ(ids.accessScore, 0.0f);
  EXPECT_EQ(ids.age, -1);
  EXPECT_EQ(ids.gender, -1);
  EXPECT_EQ(ids.pose, FacePose(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(ids.fasFlag, FASState::kUndecided);
  EXPECT_EQ(ids.spoofScore, -1.0f);
  EXPECT_EQ(ids.spoofContextScore, -1.0f);
  EXPECT_EQ(ids.attackClass, -1);
  EXPECT_EQ(ids.attackScore, -1.0f);
  EXPECT_FALSE(ids.attackDetected);
  EXPECT_TRUE(ids.embedding.empty());
  EXPECT_TRUE(ids.image.empty());
}

// Two opposite corners may come in different orders. For (10, 60) and (50, 20) the smaller x comes
// from the first point and the smaller y from the second, which gives origin (10, 20) and size 40
// by 40, as in the other cases.
TEST(ZelObjectTest, CornerConstructorNormalisesCornerOrder) {
  const struct {
    cv::Point2f p, q;
  } cases[] = {
      {{50, 60}, {10, 20}},
      {{10, 20}, {50, 60}},
      {{10, 60}, {50, 20}},
  };
  for (const auto& c : cases) {
    const ZelObject object(c.p, c.q, ZelObjectType::kFace, 0.75f);
    EXPECT_EQ(object.box, cv::Rect2f(10, 20, 40, 40));
    EXPECT_EQ(object.type, ZelObjectType::kFace);
    EXPECT_EQ(object.conf, 0.75f);
    EXPECT_EQ(object.auxId, -1);
    EXPECT_EQ(object.faceInfo, nullptr);
  }
}

// The two numbers after the corner are width and height, not a second corner. The values are exact
// in binary floating point, so comparing with equality is sound.
TEST(ZelObjectTest, CornerAndSizeConstructorKeepsTheBox) {
  const ZelObject object(cv::Point2f(3.5f, 4.5f), 10.0f, 20.0f, ZelObjectType::kFaceMask, 0.5f);
  EXPECT_EQ(object.box, cv::Rect2f(3.5f, 4.5f, 10.0f, 20.0f));
  EXPECT_EQ(object.type, ZelObjectType::kFaceMask);
  EXPECT_EQ(object.conf, 0.5f);
}

TEST(ZelObjectTest, CopiesShareFaceInformation) {
  ZelObject first;
  first.faceInfo = std::make_shared<ObjectIDs>();
  first.sharedA = std::make_shared<int>(7);
  ZelObject copy = first;
  copy.faceInfo->embedding.assign(512, 0.5f);
  copy.faceInfo->age = 31;
  ASSERT_EQ(first.faceInfo->embedding.size(), 512u);
  EXPECT_EQ(first.faceInfo->age, 31);
  EXPECT_EQ(first.sharedA, copy.sharedA);

  ZelObject assigned;
  // Assignment stands on its own line because an initialiser would run the copy constructor again,
  // which the first half already covers.
  assigned = first;
  EXPECT_EQ(assigned.faceInfo, first.faceInfo);
  // Plain values are copied, not shared.
  assigned.box.x = 99;
  EXPECT_EQ(first.box.x, 0);
}

// The first SetAttr creates the map and the copy takes over its pointer. The second SetAttr
// overwrites the entry in that one map, so both records read "face_mask" with 0.9.
TEST(ZelObjectTest, AttributeMapCreatedBeforeCopyIsShared) {
  ZelObject first;
  first.SetAttr<kMask>(std::string("face"), 0.6f);
  ZelObject copy = first;
  copy.SetAttr<kMask>(std::string("face_mask"), 0.9f);
  for (const ZelObject* object : {&first, &copy}) {
    EXPECT_EQ((object->GetAttrVal<kMask, std::string>()), std::string("face_mask"));
    EXPECT_EQ(object->GetAttrConf<kMask>(), 0.9f);
  }
}

// Here the pointer is still null at the time of the copy, so there is nothing to share and the
// later map belongs to the first record alone.
TEST(ZelObjectTest, AttributeMapCreatedAfterCopyIsNotShared) {
  ZelObject first;
  const ZelObject copy = first;
  first.SetAttr<kMask>(std::string("face_mask"), 0.9f);
  EXPECT_EQ((first.GetAttrVal<kMask, std::string>()), std::string("face_mask"));
  EXPECT_EQ(copy.attributes, nullptr);
  EXPECT_FALSE((copy.GetAttrVal<kMask, std::string>().has_value()));
}

// Asking for a type other than the stored one gives an empty optional rather than an exception;
// the confidence can be read without knowing the type.
TEST(ZelObjectTest, GetterChecksTheValueType) {
  ZelObject object;
  object.SetAttr<kMask>(AttrColor::kRed, 0.4f);
  EXPECT_FALSE((object.GetAttrVal<kMask, std::string>().has_value()));
  EXPECT_EQ((object.GetAttrVal<kMask, AttrColor>()), AttrColor::kRed);
  EXPECT_EQ(object.GetAttrConf<kMask>(), 0.4f);
  // Another attribute of the same record is still absent.
  EXPECT_FALSE(object.GetAttrConf<ObjectAttrType::kColor>().has_value());
}

TEST(ZelObjectTest, AlternativeValueLeavesTheCurrentOneAlone) {
  ZelObject object;
  // The false sends text and confidence to altValue and altConf instead of the current pair.
  object.SetAttr<kMask>(std::string("face"), 0.7f, false);
  // A new entry holds an empty text with confidence 0 until a current value is set.
  EXPECT_EQ((object.GetAttrVal<kMask, std::string>()), std::string());
  EXPECT_EQ(object.GetAttrConf<kMask>(), 0.0f);
  const Attribute& entry = object.attributes->at(kMask);
  EXPECT_EQ(std::get<std::string>(entry.altValue), "face");
  EXPECT_EQ(entry.altConf, 0.7f);
}

TEST(ZelObjectTest, MovedFromRecordIsEmptyAndReusable) {
  ZelObject source(cv::Point2f(0, 0), cv::Point2f(4, 4), ZelObjectType::kFace, 0.9f);
  source.keypoints = {{1, 1}, {2, 2}};
  source.spareValues = {1.0f};
  source.faceInfo = std::make_shared<ObjectIDs>();
  source.SetAttr<kMask>(std::string("face"), 0.8f);
  // Kept as a raw address because source gives up its pointer; finding the same address later
  // proves the object was handed on, not cloned.
  const auto* faceInfo = source.faceInfo.get();

  ZelObject target(std::move(source));
  EXPECT_EQ(target.faceInfo.get(), faceInfo);
  EXPECT_EQ(target.keypoints.size(), 2u);
  EXPECT_TRUE(source.keypoints.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(source.spareValues.empty());
  EXPECT_EQ(source.faceInfo, nullptr);
  EXPECT_EQ(source.attributes, nullptr);

  ZelObject other;
  // Gives the target old content: two keypoints after the move, not three, show that it is
  // replaced rather than extended.
  other.keypoints = {{3, 3}};
  other = std::move(target);
  EXPECT_EQ(other.keypoints.size(), 2u);
  EXPECT_TRUE(target.keypoints.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(target.faceInfo, nullptr);

  // A moved-from record accepts a new value; this is a copy, so source and other now share the
  // face information.
  source = other;
  EXPECT_EQ(source.faceInfo.get(), faceInfo);
  EXPECT_EQ((source.GetAttrVal<kMask, std::string>()), std::string("face"));
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
