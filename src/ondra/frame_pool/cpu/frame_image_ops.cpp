/*
 * Does the pixel work for frames: cuts or warps a picture to a given size, then converts the
 * outcome to grey, to interleaved floats or to separate planes. The geometric steps write into
 * scratch pictures passed in by the caller, so their memory can be reused between calls, and the
 * conversion steps take such a picture and fill a raw destination buffer. No state is kept between
 * calls. OpenCV exceptions are caught, logged and turned into a false return, after which the
 * outputs may be partly written.
 */
#include "ondra/frame_pool/cpu/frame_image_ops.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_message.h"

namespace HVF {
namespace frame_ops {

namespace {

// Exact comparison is enough here: a value that is merely close to 0 or 1 just takes the normal
// path with the two arithmetic passes.
bool IsNormalizeIdentity(const NormalizeParameters& normalize) {
  for (int c = 0; c < 3; ++c) {
    if (normalize.mean[c] != 0.0f || normalize.scale[c] != 1.0f) return false;
  }
  return true;
}

// The six values are read row by row: values[4], for example, goes to row 1, column 1, and
// values[2] and values[5] are the shifts in x and y.
cv::Mat AsAffineMatrix(const WarpParameters& warp) {
  cv::Mat matrix(2, 3, CV_32F);
  for (int i = 0; i < 6; ++i) matrix.at<float>(i / 3, i % 3) = warp.values[i];
  return matrix;
}

// The float picture of `bgr` with (v - mean[c]) * scale[c] applied.
void ToNormalizedFloat(const cv::Mat& bgr, const NormalizeParameters& normalize, cv::Mat* scratch) {
  // Going to float first matters, since 8-bit subtraction would clip at 0 and lose everything
  // below the mean. The scratch picture is float even when the normalization is skipped.
  bgr.convertTo(*scratch, CV_32F);
  if (IsNormalizeIdentity(normalize)) return;
  // The channels are still in BGR order, so mean[0] and scale[0] belong to blue. With a mean of
  // 100 and a scale of 0.5, a value of 150 becomes 25.
  cv::subtract(*scratch, cv::Scalar(normalize.mean[0], normalize.mean[1], normalize.mean[2]),
               *scratch);
  cv::multiply(*scratch, cv::Scalar(normalize.scale[0], normalize.scale[1], normalize.scale[2]),
               *scratch);
}

// Writes the channels of `image` plane after plane into `dst`, in `order`.
template <typename T>
void WritePlanes(const cv::Mat& image, const int (&order)[3], T* dst) {
  // Counted in elements of T, not bytes; dst must hold three such planes.
  const size_t plane = image.total();
  std::vector<cv::Mat> planes(3);
  for (int i = 0; i < 3; ++i) {
    // order[i] names the channel that becomes the i-th plane. With {2, 1, 0} and a 4 by 2 picture,
    // red starts at dst, green at dst + 8 and blue at dst + 16. T has to match the depth of the
    // image, because the planes take their type from the image.
    planes[order[i]] = cv::Mat(image.size(), CV_MAKETYPE(image.depth(), 1), dst + i * plane);
  }
  // The planes already have the right size and type, so cv::split keeps their memory and writes
  // into dst instead of allocating.
  cv::split(image, planes);
}

}  // namespace

// Fits the crop into out_size without distorting it and pads the rest. The result owns no separate
// copy: it shares pixels with bordered, with resized or, when neither scaling nor padding is
// needed, with src itself. It must therefore not be modified carelessly or used after those
// pictures change.
bool CropTo(const cv::Mat& src, int32_t x, int32_t y, int32_t crop_width, int32_t crop_height,
            cv::Size out_size, cv::Mat* resized, cv::Mat* bordered, cv::Mat* result) {
  // Summed in 64 bits because x + crop_width can exceed the int32 range.
  const int64_t right_edge = static_cast<int64_t>(x) + crop_width;
  const int64_t bottom_edge = static_cast<int64_t>(y) + crop_height;
  // A rectangle wholly left of or above the picture has nothing to show.
  if (y >= src.rows || x >= src.cols || crop_width <= 0 || crop_height <= 0 || right_edge <= 0 ||
      bottom_edge <= 0) {
    HV_LOGF(ERROR, "invalid crop rect  = %d, %d, %d, %d, src_w, h = %d, %d", x, y, crop_width,
            crop_height, src.cols, src.rows);
    return false;
  }
  if (out_size.width <= 0 || out_size.height <= 0) {
    HV_LOGF(ERROR, "invalid output size = %d, %d", out_size.width, out_size.height);
    return false;
  }
  try {
    // The smaller ratio makes both sides fit. A 200 by 100 crop for a 100 by 100 output gets
    // min(0.5, 1) = 0.5 and becomes 100 by 50, placed at the top with the remaining 50 rows below
    // it.
    const float scale = std::min(static_cast<float>(out_size.width) / crop_width,
                                 static_cast<float>(out_size.height) / crop_height);
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = static_cast<int>(std::min<int64_t>(right_edge, src.cols));
    const int bottom = static_cast<int>(std::min<int64_t>(bottom_edge, src.rows));
    // The part of the crop that lies left of the picture. With x = -20, a crop width of 100 and a
    // scale of 0.5, columns 0 to 79 are visible, l is 10 and the picture 40 wide, which fills an
    // output 50 wide. Negating x cannot overflow, since the smallest int32 would have failed the
    // right_edge check.
    const int pad_left = std::max(0, -x);
    const int pad_top = std::max(0, -y);
    const int l = std::min(static_cast<int>(pad_left * scale), out_size.width);
    const int t = std::min(static_cast<int>(pad_top * scale), out_size.height);

    // Only a view; no pixels are copied here.
    cv::Mat visible = src(cv::Rect(left, top, right - left, bottom - top));
    cv::Mat picture = visible;
    if (scale != 1.0f) {
      // Fractions are cut off and the size is capped by the room left after l and t, so the right
      // and bottom margins computed below cannot become negative, which copyMakeBorder would
      // reject.
      const int width = std::min(static_cast<int>((right - left) * scale), out_size.width - l);
      const int height = std::min(static_cast<int>((bottom - top) * scale), out_size.height - t);
      if (width > 0 && height > 0) {
        cv::resize(visible, *resized, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
        picture = *resized;
      } else {
        // Too small to keep a single pixel: only the black padding remains.
        picture = cv::Mat();
      }
    }
    // Whatever is left over, from rounding or from the different aspect ratio, goes to the right
    // and bottom.
    const int r = out_size.width - l - picture.cols;
    const int b = out_size.height - t - picture.rows;
    if (picture.empty()) {
      bordered->create(out_size, src.type());
      bordered->setTo(cv::Scalar::all(0));
      *result = *bordered;
    } else if (l != 0 || t != 0 || r != 0 || b != 0) {
      cv::copyMakeBorder(picture, *bordered, t, b, l, r, cv::BORDER_CONSTANT, cv::Scalar::all(0));
      *result = *bordered;
    } else {
      *result = picture;
    }
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

// With inverse_map false the matrix maps source to output and OpenCV inverts it; with true it is
// used directly as output to source. The same matrix then moves the picture the opposite way: a
// first row of 1, 0, 10 shifts it 10 pixels right in the first case and 10 left in the second.
bool WarpTo(const cv::Mat& src, const WarpParameters& warp, cv::Size out_size, bool inverse_map,
            cv::Mat* warped) {
  HV_LOG(INFO) << "use_old_warp_method = " << (inverse_map ? 1 : 0);
  if (src.empty() || out_size.width <= 0 || out_size.height <= 0) {
    HV_LOGF(ERROR, "invalid warp size = %d, %d", out_size.width, out_size.height);
    return false;
  }
  try {
    const int flags = cv::INTER_LINEAR | (inverse_map ? cv::WARP_INVERSE_MAP : 0);
    cv::warpAffine(src, *warped, AsAffineMatrix(warp), out_size, flags, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

// Warps with the matrix read as output to source, evens out the brightness around the centre and
// converts to grey. On return, warped holds the brightness-shifted picture, not the plain warp.
bool EclipseNormalizeTo(const cv::Mat& src, const WarpParameters& warp, cv::Size out_size,
                        cv::Mat* warped, cv::Mat* mask, cv::Mat* gray) {
  if (!WarpTo(src, warp, out_size, true, warped)) {
    HV_LOG(ERROR) << "failed in WarpTo";
    return false;
  }
  try {
    const int width = out_size.width;
    const int height = out_size.height;
    mask->create(out_size, CV_8UC1);
    mask->setTo(cv::Scalar::all(0));
    // cv::ellipse takes half axes, hence the factor 0.5: a 100 by 100 output gets 35 and 45, an
    // ellipse over 70 percent of the width and 90 percent of the height. Corners outside it do not
    // influence the mean.
    const cv::Size axes(static_cast<int>(width * 0.7 * 0.5), static_cast<int>(height * 0.9 * 0.5));
    cv::ellipse(*mask, cv::Point(width / 2, height / 2), axes, 0.0, 0.0, 360.0, cv::Scalar(255),
                cv::FILLED);
    const double blue_mean = cv::mean(*warped, *mask)[0];
    // Moves all channels by the same amount so that the blue mean inside the ellipse lands near
    // 128. A mean of 100 adds 28 everywhere, and sums past the 8-bit range saturate, so 240
    // becomes 255.
    cv::add(*warped, cv::Scalar::all(128.0 - blue_mean), *warped);
    cv::cvtColor(*warped, *gray, cv::COLOR_BGR2GRAY);
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

// Here the matrix maps source to output, the opposite of EclipseNormalizeTo, so the two cannot be
// given the same matrix for the same result. The crop rectangle is in pixels of the warped
// picture.
bool WarpAndCropGray(const cv::Mat& src, const WarpParameters& warp, cv::Size warp_size, int32_t x,
                     int32_t y, int32_t crop_width, int32_t crop_height, cv::Mat* warped,
                     cv::Mat* cropped_scratch, cv::Mat* gray) {
  if (!WarpTo(src, warp, warp_size, false, warped)) {
    HV_LOG(ERROR) << "failed in WarpTo";
    return false;
  }
  cv::Mat unused_resize;
  cv::Mat cropped;
  // The output size equals the crop size, so the scale is 1 and unused_resize stays empty;
  // cropped_scratch is needed only when the rectangle reaches past the warped picture.
  if (!CropTo(*warped, x, y, crop_width, crop_height, cv::Size(crop_width, crop_height),
              &unused_resize, cropped_scratch, &cropped)) {
    HV_LOG(ERROR) << "failed in CropTo";
    return false;
  }
  try {
    cv::cvtColor(cropped, *gray, cv::COLOR_BGR2GRAY);
    // equalizeHist accepts only 8-bit single-channel pictures, so the grey conversion has to come
    // first; it may work in place.
    cv::equalizeHist(*gray, *gray);
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

// Normalizes before any swap, so mean and scale are indexed in BGR order even when the output is
// RGB.
bool Convert(const cv::Mat& bgr, const NormalizeParameters& normalize, bool swap_rb,
             cv::Mat* scratch, float* dst) {
  try {
    ToNormalizedFloat(bgr, normalize, scratch);
    // Wraps the caller's memory as packed rows of three floats. Size and type already match what
    // the next step produces, so OpenCV writes there instead of allocating; dst needs width *
    // height * 3 floats.
    cv::Mat out(bgr.size(), CV_32FC3, dst);
    if (swap_rb) {
      cv::cvtColor(*scratch, out, cv::COLOR_BGR2RGB);
    } else {
      scratch->copyTo(out);
    }
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

bool ConvertWarp(const cv::Mat& bgr, bool swap_rb, float mean, float scale, cv::Mat* scratch,
                 float* dst) {
  try {
    cv::Mat out(bgr.size(), CV_32FC3, dst);
    bgr.convertTo(*scratch, CV_32F);
    if (swap_rb) {
      cv::cvtColor(*scratch, out, cv::COLOR_BGR2RGB);
    } else {
      scratch->copyTo(out);
    }
    // A mean of 0 with a scale of 1 would change nothing, so both passes are skipped.
    if (mean != 0.0f || scale != 1.0f) {
      cv::subtract(out, cv::Scalar(mean, 0.0, 0.0), out);
      cv::multiply(out, cv::Scalar::all(scale), out);
    }
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

// bgr_planes changes only the order in which the planes are written; the normalization is applied
// beforehand and stays indexed in BGR order.
bool ConvertAndSplit(const cv::Mat& bgr, const NormalizeParameters& normalize, bool bgr_planes,
                     cv::Mat* scratch, float* dst) {
  try {
    ToNormalizedFloat(bgr, normalize, scratch);
    static const int kBgr[3] = {0, 1, 2};
    static const int kRgb[3] = {2, 1, 0};
    WritePlanes(*scratch, bgr_planes ? kBgr : kRgb, dst);
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

bool ConvertSingleChannel(const cv::Mat& gray, float scale, float* dst) {
  try {
    cv::Mat out(gray.size(), CV_32FC1, dst);
    // Converts and scales in one pass directly into dst: with a scale of 0.5, a grey level of 200
    // is stored as 100.0.
    gray.convertTo(out, CV_32F, scale);
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

// Writes red, then green, then blue, without normalization. The picture must be 8-bit, because
// wider elements would overrun a byte buffer of three planes.
bool Split(const cv::Mat& bgr, uint8_t* dst) {
  try {
    static const int kRgb[3] = {2, 1, 0};
    WritePlanes(bgr, kRgb, dst);
    return true;
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
}

}  // namespace frame_ops
}  // namespace HVF
