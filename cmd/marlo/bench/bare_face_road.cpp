/*
 * Turns a photo into a normalised 512-value face feature by running three ncnn networks in turn:
 * detector, landmarks, extractor. The constructor loads them and builds the prior boxes once, in
 * the order in which DecodeBoxes walks the detector's scores, so those two loops must change
 * together. Run feeds each stage from the one before and laps the timer between them. It returns
 * an empty feature early when no face passes the thresholds or the largest one lies outside the
 * photo.
 */
#include "bench/bare_face_road.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/inhouse_bench_support.h"

namespace bench {

namespace {

// The library's detector: input, strides, anchors and thresholds.
constexpr int kDetectorSide = 640;
constexpr int kStrides[3] = {16, 32, 64};
// Square anchor sides in pixels of the 640 input, one list per stride: 40 x 40 cells x 2, 20 x 20
// x 2 and 10 x 10 x 6 give 3200, 800 and 600 priors.
const std::vector<int> kAnchorSides[3] = {{32, 48}, {64, 96}, {128, 192, 256, 320, 384, 448}};
constexpr float kFaceScore = 0.9f;
constexpr float kOverlap = 0.4f;
constexpr float kCenterVariance = 0.1f;
constexpr float kSizeVariance = 0.2f;
constexpr float kDetectorMean = 127.f;
constexpr int kLandmarkSide = 96;
constexpr int kFeatureSide = 112;
constexpr int kFeatureValues = 512;
constexpr float kFeatureMean = 127.5f;
constexpr float kFeatureScale = 1.f / 127.5f;
// Five x, y pairs in pixels of the 112 x 112 aligned face, in the order of the landmark network's
// points.
constexpr float kTemplate[10] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                 71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};

// Scales the picture into the top-left corner of a side x side black frame,
// keeping its aspect ratio; returns the frame and the size it filled.
cv::Mat LetterBox(const cv::Mat& picture, int side, cv::Size& used) {
  cv::Mat frame(side, side, CV_8UC3, cv::Scalar::all(0));
  const float sw = static_cast<float>(side) / static_cast<float>(picture.cols);
  const float sh = static_cast<float>(side) / static_cast<float>(picture.rows);
  // The smaller ratio wins so that the whole picture fits: 1280 x 720 into 640 gives 0.5 against
  // 0.889, so 640 x 360 is filled and the lower 280 rows stay black. The max keeps a very thin
  // picture one pixel wide or high.
  used = sw < sh ? cv::Size(side, std::max(1, static_cast<int>(sw * picture.rows)))
                 : cv::Size(std::max(1, static_cast<int>(picture.cols * sh)), side);
  // The destination is a view into frame with the size and type resize produces, so the pixels
  // land in frame and not in a new buffer.
  cv::resize(picture, frame(cv::Rect(cv::Point(), used)), used, 0, 0, cv::INTER_LINEAR);
  return frame;
}

float Overlap(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float common = (a & b).area();
  const float both = a.area() + b.area() - common;
  return both <= 0 ? 0.f : common / both;
}

// Least-squares similarity taking the template points onto the landmarks.
cv::Mat SimilarityFromTemplate(const std::vector<cv::Point2f>& landmarks) {
  // Each point gives two rows in the unknowns a, b, tx, ty: x' = a x + b y + tx and y' = a y - b x
  // + ty. Sharing a and b between the rows rules out shear and uneven scaling.
  cv::Mat equations(10, 4, CV_64F, cv::Scalar(0)), targets(10, 1, CV_64F);
  for (int i = 0; i < 5; ++i) {
    const double x = kTemplate[2 * i], y = kTemplate[2 * i + 1];
    double* first = equations.ptr<double>(2 * i);
    double* second = equations.ptr<double>(2 * i + 1);
    first[0] = x, first[1] = y, first[2] = 1;
    second[0] = y, second[1] = -x, second[3] = 1;
    targets.at<double>(2 * i) = landmarks[i].x;
    targets.at<double>(2 * i + 1) = landmarks[i].y;
  }
  cv::Mat p;
  // DECOMP_NORMAL solves the 4 x 4 normal equations, which lets Cholesky, a method for square
  // symmetric matrices, handle ten rows.
  cv::solve(equations, targets, p, cv::DECOMP_NORMAL | cv::DECOMP_CHOLESKY);
  const double a = p.at<double>(0), b = p.at<double>(1);
  return (cv::Mat_<double>(2, 3) << a, b, p.at<double>(2), -b, a, p.at<double>(3));
}

}  // namespace

const char* BareFaceRoad::StageName(int stage) {
  static const char* const kNames[kStageCount] = {
      "decode",    "letter-box 640", "detect",    "decode boxes, suppress", "largest face",
      "landmarks", "warp 112",       "embed",     "normalise"};
  return kNames[stage];
}

BareFaceRoad::BareFaceRoad(const std::string& model_dir) {
  LoadNet(detector_, model_dir + "/Pexaro_enroll");
  LoadNet(landmarks_, model_dir + "/Pexaro_lmk");
  LoadNet(extractor_, model_dir + "/Pexaro_extract");
  for (int i = 0; i < 3; ++i) {
    const int cells = kDetectorSide / kStrides[i];
    for (int row = 0; row < cells; ++row) {
      for (int col = 0; col < cells; ++col) {
        for (int side : kAnchorSides[i]) {
          const float s = static_cast<float>(kStrides[i]) / kDetectorSide;
          const float w = static_cast<float>(side) / kDetectorSide;
          // Fractions of the detector input: the first prior has its centre at 0.5 * 16 / 640 =
          // 0.0125, pixel 8, and sides of 32 / 640 = 0.05. Pushing by row, column, anchor puts it
          // at index cell * anchors + a.
          priors_[i].push_back({(col + 0.5f) * s, (row + 0.5f) * s, w, w});
        }
      }
    }
  }
}

// The in-house engine's runtime options.
void BareFaceRoad::LoadNet(ncnn::Net& net, const std::string& base) const {
  // Options are set before loading because ncnn prepares its layers from them while it loads.
  net.opt.num_threads = 2;
  net.opt.use_winograd_convolution = true;
  net.opt.use_sgemm_convolution = true;
  net.opt.use_bf16_storage = false;
  net.opt.use_packing_layout = false;
  if (net.load_param((base + ".param").c_str()) != 0 ||
      net.load_model((base + ".bin").c_str()) != 0) {
    Fail("cannot load the network " + base);
  }
}

std::vector<BareFaceRoad::Face> BareFaceRoad::DecodeBoxes(const DetectorOutputs& outputs,
                                                          float scale_x, float scale_y) const {
  std::vector<Face> candidates;
  for (int i = 0; i < 3; ++i) {
    const int cells = kDetectorSide / kStrides[i];
    const int anchors = static_cast<int>(kAnchorSides[i].size());
    const float* scores = outputs[i][0].channel(1);
    for (int cell = 0; cell < cells * cells; ++cell) {
      for (int a = 0; a < anchors; ++a) {
        const float score = scores[cell * anchors + a];
        // Written as a negation so that a NaN score is skipped too.
        if (!(score > kFaceScore)) continue;
        float d[4];
        // The two outputs are laid out differently: scores run anchor by anchor within one
        // channel, while offsets have a channel per anchor and coordinate, indexed by cell. Anchor
        // 1 has its offsets in channels 4 to 7.
        for (int c = 0; c < 4; ++c) d[c] = outputs[i][1].channel(4 * a + c)[cell];
        const Prior& prior = priors_[i][static_cast<size_t>(cell * anchors + a)];
        // Offsets are relative to the prior: with a width of 0.05, d[0] = 1 moves the centre by
        // 0.005, or 3.2 input pixels, and d[2] = 1 widens the box by exp(0.2), about 1.22.
        const float cx = prior.cx + d[0] * kCenterVariance * prior.w;
        const float cy = prior.cy + d[1] * kCenterVariance * prior.h;
        const float w = prior.w * std::exp(d[2] * kSizeVariance);
        const float h = prior.h * std::exp(d[3] * kSizeVariance);
        // The letter-boxed picture starts at the top-left corner, so scaling alone leads back to
        // photo pixels, with no margin to subtract.
        const cv::Rect2f box((cx - w / 2) * kDetectorSide * scale_x,
                             (cy - h / 2) * kDetectorSide * scale_y, w * kDetectorSide * scale_x,
                             h * kDetectorSide * scale_y);
        candidates.push_back({box, score});
      }
    }
  }
  // Greedy suppression needs the best score first: a face is dropped only for a stronger one
  // already kept, and a dropped face suppresses nothing.
  std::sort(candidates.begin(), candidates.end(),
            [](const Face& a, const Face& b) { return a.score > b.score; });
  std::vector<Face> kept;
  for (const Face& face : candidates) {
    const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const Face& k) {
      return Overlap(k.box, face.box) > kOverlap;
    });
    if (!overlaps) kept.push_back(face);
  }
  return kept;
}

std::vector<float> BareFaceRoad::Run(const std::string& photo, StageTimes& times) {
  StageTimer<StageTimes> timer(times);

  const cv::Mat bgr = cv::imread(photo, cv::IMREAD_COLOR);
  if (bgr.empty()) Fail("cannot read " + photo);
  timer.Lap(kDecode);

  cv::Size used;
  const cv::Mat boxed = LetterBox(bgr, kDetectorSide, used);
  timer.Lap(kLetterBox);

  DetectorOutputs outputs;
  {
    ncnn::Mat input = ncnn::Mat::from_pixels(boxed.data, ncnn::Mat::PIXEL_BGR, kDetectorSide,
                                             kDetectorSide);
    const float mean[3] = {kDetectorMean, kDetectorMean, kDetectorMean};
    // Without a scale the pixels go in as -127 to 128; the extractor's input below is scaled to -1
    // to 1.
    input.substract_mean_normalize(mean, nullptr);
    ncnn::Extractor run = detector_.create_extractor();
    run.input("input", input);
    for (int i = 0; i < 3; ++i) {
      const std::string stride = "_stride_" + std::to_string(kStrides[i]);
      run.extract(("classification" + stride).c_str(), outputs[i][0]);
      run.extract(("regression" + stride).c_str(), outputs[i][1]);
    }
  }
  timer.Lap(kDetect);

  const std::vector<Face> faces =
      DecodeBoxes(outputs, static_cast<float>(bgr.cols) / static_cast<float>(used.width),
                  static_cast<float>(bgr.rows) / static_cast<float>(used.height));
  timer.Lap(kDecodeBoxes);
  if (faces.empty()) return {};

  const Face& largest = *std::max_element(
      faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.box.area() < b.box.area(); });
  timer.Lap(kLargestFace);

  std::vector<cv::Point2f> points(5);
  {
    const cv::Rect2f inside = largest.box & cv::Rect2f(0, 0, bgr.cols, bgr.rows);
    if (inside.empty()) return {};
    const cv::Rect crop(static_cast<int>(std::lround(inside.x)),
                        static_cast<int>(std::lround(inside.y)),
                        static_cast<int>(std::lround(inside.width)),
                        static_cast<int>(std::lround(inside.height)));
    // Position and size are rounded separately, so the crop can pass the edge by a pixel: in a
    // photo 100 wide, x 10.5 and width 89.5 become 11 and 90, ending at 101. The second
    // intersection cuts that off, as a view must lie inside the photo.
    const cv::Mat face = LetterBox(bgr(crop & cv::Rect(0, 0, bgr.cols, bgr.rows)), kLandmarkSide,
                                   used);
    const ncnn::Mat input = ncnn::Mat::from_pixels(face.data, ncnn::Mat::PIXEL_BGR,
                                                   kLandmarkSide, kLandmarkSide);
    ncnn::Extractor run = landmarks_.create_extractor();
    run.input("input.1", input);
    ncnn::Mat out;
    run.extract("81", out);
    // The network's values are fractions of the 96 x 96 frame, and used now holds the part the
    // crop filled. With 96 x 48 filled, sy is 2, so a value of 0.25 becomes 0.5, the middle of the
    // crop's height.
    const float sx = static_cast<float>(kLandmarkSide) / static_cast<float>(used.width);
    const float sy = static_cast<float>(kLandmarkSide) / static_cast<float>(used.height);
    const float* values = out;
    for (int i = 0; i < 5; ++i) {
      points[i].x = std::fma(sx * values[2 * i], largest.box.width, largest.box.x);
      points[i].y = std::fma(sy * values[2 * i + 1], largest.box.height, largest.box.y);
    }
  }
  timer.Lap(kLandmarks);

  cv::Mat aligned;
  // The matrix leads from the aligned face to the photo, which is the direction warpAffine samples
  // in; WARP_INVERSE_MAP keeps it from inverting the matrix first.
  cv::warpAffine(bgr, aligned, SimilarityFromTemplate(points), cv::Size(kFeatureSide, kFeatureSide),
                 cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  timer.Lap(kWarp);

  std::vector<float> feature;
  {
    ncnn::Mat input = ncnn::Mat::from_pixels(aligned.data, ncnn::Mat::PIXEL_BGR, kFeatureSide,
                                             kFeatureSide);
    const float mean[3] = {kFeatureMean, kFeatureMean, kFeatureMean};
    const float scale[3] = {kFeatureScale, kFeatureScale, kFeatureScale};
    input.substract_mean_normalize(mean, scale);
    ncnn::Extractor run = extractor_.create_extractor();
    run.input("input", input);
    ncnn::Mat out;
    run.extract("embedding", out);
    const float* values = out;
    // Copied because out goes away with this block; the embedding must hold at least 512 values.
    feature.assign(values, values + kFeatureValues);
  }
  timer.Lap(kEmbed);

  // The view shares feature's memory, so the division normalises the returned vector in place.
  cv::Mat view(1, kFeatureValues, CV_32F, feature.data());
  view /= cv::norm(view, cv::NORM_L2);
  timer.Lap(kNormalise);
  return feature;
}

}  // namespace bench
