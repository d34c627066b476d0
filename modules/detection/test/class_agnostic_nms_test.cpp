/*
 * Checks the overlap measure on its own and then the suppression built on it: the order of
 * results, the exact threshold, boxes without area, and appending to a list already in use.
 * Candidates are listed out of order where sorting matters, and survivors are identified by their
 * confidence.
 */
#include "class_agnostic_nms.h"

#include <gtest/gtest.h>

namespace qoral {
namespace kovis {
namespace {

ZelObject Box(float x, float y, float w, float h, float conf,
              ZelObjectType type = ZelObjectType::kFace) {
  return ZelObject(cv::Point2f(x, y), w, h, type, conf);
}

std::vector<float> Confs(const std::vector<ZelObject>& objects) {
  std::vector<float> confs;
  for (const ZelObject& object : objects) confs.push_back(object.conf);
  return confs;
}

TEST(ClassAgnosticNmsTest, IoUOfBoxPairs) {
  const struct {
    const char* what;
    cv::Rect2f a;
    cv::Rect2f b;
    float iou;
  } cases[] = {
      {"identical", {0, 0, 10, 10}, {0, 0, 10, 10}, 1.0f},
      {"half", {0, 0, 10, 10}, {0, 0, 10, 5}, 0.5f},
      {"corner", {0, 0, 10, 10}, {5, 5, 10, 10}, 25.0f / 175.0f},
      {"touching", {0, 0, 10, 10}, {10, 0, 10, 10}, 0.0f},
      {"apart", {0, 0, 10, 10}, {30, 30, 10, 10}, 0.0f},
      {"zero width", {0, 0, 0, 10}, {0, 0, 10, 10}, 0.0f},
      {"negative height", {0, 0, 10, 10}, {0, 0, 10, -10}, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both argument orders are tried because the measure must be symmetric, also when only one box
    // lacks area.
    EXPECT_FLOAT_EQ(BoxIoU(c.a, c.b), c.iou);
    EXPECT_FLOAT_EQ(BoxIoU(c.b, c.a), c.iou);
  }
}

TEST(ClassAgnosticNmsTest, KeepsTheBetterOfOverlappingBoxesAcrossClasses) {
  // The 0.9 box removes the 0.8 one (81 / 119, about 0.68) and the identical 0.6 one despite its
  // different class; the 0.7 box lies apart.
  std::vector<ZelObject> candidates{Box(0, 0, 10, 10, 0.6f, ZelObjectType::kFaceMask),
                                    Box(50, 50, 10, 10, 0.7f), Box(0, 0, 10, 10, 0.9f),
                                    Box(1, 1, 10, 10, 0.8f)};
  std::vector<ZelObject> kept;
  ClassAgnosticNMS(candidates, kept, 0.4f);
  EXPECT_EQ(Confs(kept), (std::vector<float>{0.9f, 0.7f}));
  // The input list is reordered but loses nothing.
  EXPECT_EQ(Confs(candidates), (std::vector<float>{0.9f, 0.8f, 0.7f, 0.6f}));
}

TEST(ClassAgnosticNmsTest, OverlapAtTheThresholdIsNotSuppressed) {
  for (float threshold : {0.4f, 0.5f}) {
    SCOPED_TRACE(threshold);
    // The second box covers `threshold` of the first and nothing outside it.
    std::vector<ZelObject> candidates{Box(0, 0, 10, 10, 0.9f), Box(0, 0, 10, 10 * threshold, 0.8f)};
    std::vector<ZelObject> kept;
    ClassAgnosticNMS(candidates, kept, threshold);
    EXPECT_EQ(kept.size(), 2u);
    // Results are appended, so the first run's boxes must go before the second count.
    kept.clear();
    // One float step below the overlap is enough to suppress the second box.
    ClassAgnosticNMS(candidates, kept, std::nextafter(threshold, 0.0f));
    EXPECT_EQ(kept.size(), 1u);
  }
}

TEST(ClassAgnosticNmsTest, BoxWithoutAreaNeitherSuppressesNorIsSuppressed) {
  std::vector<ZelObject> candidates{Box(0, 0, 0, 10, 0.95f), Box(0, 0, 10, 10, 0.9f),
                                    Box(0, 0, 10, 0, 0.5f)};
  std::vector<ZelObject> kept;
  // Overlap with an empty box is 0, which does not exceed even a threshold of 0.
  ClassAgnosticNMS(candidates, kept, 0.0f);
  EXPECT_EQ(Confs(kept), (std::vector<float>{0.95f, 0.9f, 0.5f}));
}

TEST(ClassAgnosticNmsTest, AppendsAfterWhatTheListHeldAndSharesFaceInformation) {
  // This box coincides with the candidate yet does not suppress it: earlier contents are not
  // compared, nor is the combined list sorted again.
  std::vector<ZelObject> kept{Box(0, 0, 10, 10, 0.1f)};
  std::vector<ZelObject> candidates{Box(0, 0, 10, 10, 0.8f)};
  candidates[0].faceInfo = std::make_shared<ObjectIDs>();
  ClassAgnosticNMS(candidates, kept, 0.5f);
  ASSERT_EQ(Confs(kept), (std::vector<float>{0.1f, 0.8f}));
  EXPECT_EQ(kept[1].faceInfo, candidates[0].faceInfo);

  std::vector<ZelObject> none;
  ClassAgnosticNMS(none, kept, 0.5f);
  EXPECT_EQ(kept.size(), 2u);
}

}  // namespace
}  // namespace kovis
}  // namespace qoral
