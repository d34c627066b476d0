/*
 * Holds one BGR picture in CPU memory and serves cut-outs of it, either by rectangle or by affine
 * warp, as bytes, floats or ncnn matrices. Initialize fixes the frame size and must succeed first;
 * SetFrame then letter-boxes a picture of several formats into stored_, while KeepFrame stores a
 * BGR picture at its own size. A crop or warp call checks its arguments, lets frame_ops fill
 * scratch Mats that are members, and converts the result into the caller's buffer. These calls
 * hold mutex_ throughout, because they read stored_ and share the scratch Mats.
 */
#include "ondra/frame_pool/cpu/cpu_frame.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include <mat.h>
#include <opencv2/imgproc.hpp>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/frame_pool/cpu/frame_image_ops.h"

namespace HVF {

namespace {

// Passed as the factor for the eclipse-normalised outputs, so a grey byte of 128 becomes about
// 0.502 and 255 about 1.
constexpr float kByteToUnit = 0.003921569f;  // 1 / 255

// Bytes per pixel of the packed formats, 0 for the ones a frame cannot take.
int BytesPerPixel(uint32_t format) {
  // SetFrame uses the result twice: 0 refuses the format, and any other value gives the smallest
  // valid stride. A 640 pixel wide YUY2 row needs 1280 bytes. NV12 counts 1 because both its luma
  // rows and its interleaved chroma rows take one byte per pixel of width.
  switch (format) {
    case PIXEL_FORMAT_BGR:
    case PIXEL_FORMAT_RGB:
      return 3;
    case PIXEL_FORMAT_BGRA:
    case PIXEL_FORMAT_RGBA:
      return 4;
    case PIXEL_FORMAT_YUY2:
      return 2;
    case PIXEL_FORMAT_NV12:
      return 1;
    default:
      return 0;
  }
}

// Widened to 64 bits so that the argument matches PRIx64 in the traces on 32-bit platforms too.
uint64_t AddressOf(const void* object) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object));
}

// The traces run before CheckReady has refused a null warp, so a null pointer is logged as six
// zeros here instead of being dereferenced.
const float* WarpValues(const WarpParameters* warp) {
  static const float kNone[6] = {0, 0, 0, 0, 0, 0};
  return warp ? warp->values : kNone;
}

}  // namespace

CpuFrame::CpuFrame() = default;

CpuFrame::~CpuFrame() { Reset(); }

// Brings the frame back to its state before Initialize, which calls this first so that a frame can
// be initialised again with another size. The loop goes over pointers because releasing copies of
// the Mat headers would leave the members holding their buffers.
void CpuFrame::Reset() {
  initialized_ = false;
  format_ = PIXEL_FORMAT_UNSET;
  width_ = 0;
  height_ = 0;
  scale_ = 1.0f;
  for (cv::Mat* picture :
       {&stored_, &bgr_input_, &resized_input_, &crop_view_, &crop_resized_, &crop_bordered_,
        &crop_transposed_, &crop_float_, &crop_ncnn_, &warped_, &warp_float_, &warp_ncnn_,
        &eclipse_normalized_, &gray_, &eclipse_mask_}) {
    picture->release();
  }
}

bool CpuFrame::Initialize(uint32_t width, uint32_t height, uint32_t format) {
  Reset();
  // The request is recorded before it is checked. After a refused Initialize these fields hold the
  // refused values, and only initialized_ tells that the frame is unusable.
  format_ = static_cast<int32_t>(format);
  width_ = width;
  height_ = height;
  if (format != PIXEL_FORMAT_BGR) {
    HV_LOG(ERROR) << "the format " << format << " is not supported";
    return false;
  }
  // A zero side gives an empty frame that the host may still keep in its pool; SetFrame and the
  // crops and warps refuse it, so nothing ever reads or writes its missing pixels.
  if (width > INT32_MAX || height > INT32_MAX) {
    HV_LOGF(ERROR, "invalid frame size = %u, %u", width, height);
    return false;
  }
  try {
    // Rows come before columns. The buffer has three bytes per pixel for BGR, the only format
    // stored_ ever has, and create does not clear it: the pixels are meaningful only after
    // SetFrame or KeepFrame.
    stored_.create(static_cast<int>(height), static_cast<int>(width), CV_8UC3);
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
  initialized_ = true;
  return true;
}

bool CpuFrame::Finalize() {
  Reset();
  return true;
}

// Delivers the picture as BGR without always copying it. BGR input is only wrapped, so *bgr then
// points into the caller's memory and is valid no longer than data is; the other formats are
// converted into bgr_input_, whose buffer *bgr shares until the next conversion. SetFrame uses the
// result up before it returns.
bool CpuFrame::ConvertToBgr(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                            uint32_t format, cv::Mat* bgr) {
  const int rows = static_cast<int>(height);
  const int cols = static_cast<int>(width);
  // A stride of 0 means rows without padding, which AUTO_STEP makes OpenCV work out from the width
  // and pixel type.
  const size_t step =
      stride ? static_cast<size_t>(stride) : static_cast<size_t>(cv::Mat::AUTO_STEP);
  void* pixels = const_cast<uint8_t*>(data);  // wrapped read-only, never written
  switch (format) {
    case PIXEL_FORMAT_BGR:
      *bgr = cv::Mat(rows, cols, CV_8UC3, pixels, step);
      return true;
    case PIXEL_FORMAT_RGB:
      cv::cvtColor(cv::Mat(rows, cols, CV_8UC3, pixels, step), bgr_input_, cv::COLOR_RGB2BGR);
      break;
    case PIXEL_FORMAT_NV12:
      // OpenCV takes NV12 as one single-channel image of one and a half times the height: 480
      // picture rows become 720, of which the last 240 are interleaved chroma. The chroma must
      // therefore follow the luma directly and use the same stride.
      cv::cvtColor(cv::Mat(rows * 3 / 2, cols, CV_8UC1, pixels, step), bgr_input_,
                   cv::COLOR_YUV2BGR_NV12);
      break;
    case PIXEL_FORMAT_BGRA:
      cv::cvtColor(cv::Mat(rows, cols, CV_8UC4, pixels, step), bgr_input_, cv::COLOR_BGRA2BGR);
      break;
    case PIXEL_FORMAT_RGBA:
      cv::cvtColor(cv::Mat(rows, cols, CV_8UC4, pixels, step), bgr_input_, cv::COLOR_RGBA2BGR);
      break;
    case PIXEL_FORMAT_YUY2:
      cv::cvtColor(cv::Mat(rows, cols, CV_8UC2, pixels, step), bgr_input_, cv::COLOR_YUV2BGR_YUY2);
      break;
    default:
      return false;
  }
  *bgr = bgr_input_;
  return true;
}

// Fits the picture into the frame with its proportions kept and pads the rest with black. A 1280 x
// 720 picture in a 640 x 480 frame gets the scale min(0.5, 0.667) = 0.5, becomes 640 x 360 and has
// 120 black rows below it. Padding goes only to the right and bottom, so the origin stays put and
// frame coordinates map back by a division by the scale alone.
bool CpuFrame::ResizeTo(const cv::Mat& bgr) {
  const int frame_width = static_cast<int>(width_);
  const int frame_height = static_cast<int>(height_);
  const float scale = std::min(static_cast<float>(frame_width) / bgr.cols,
                               static_cast<float>(frame_height) / bgr.rows);
  // A very elongated picture keeps at least one row or column: scaled to
  // nothing it would pass as an all-black frame.
  const int width = std::clamp(static_cast<int>(bgr.cols * scale), 1, frame_width);
  const int height = std::clamp(static_cast<int>(bgr.rows * scale), 1, frame_height);
  const cv::Mat* picture = &bgr;
  // At scale 1 the picture already touches the frame in one direction and fits in the other, so it
  // is used as it is, possibly still in the caller's memory.
  if (scale != 1.0f) {
    cv::resize(bgr, resized_input_, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    picture = &resized_input_;
  }
  // stored_ keeps its size and buffer, so GetData stays valid across SetFrame.
  if (width != frame_width || height != frame_height) {
    cv::copyMakeBorder(*picture, stored_, 0, frame_height - height, 0, frame_width - width,
                       cv::BORDER_CONSTANT, cv::Scalar::all(0));
  } else {
    // A copy rather than a shared header, since the picture may be the caller's own memory, which
    // need not outlive SetFrame.
    picture->copyTo(stored_);
  }
  return true;
}

bool CpuFrame::SetFrame(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                        FrameType type, uint32_t format) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  // Keeps crops and warps on other threads from reading stored_ while it is rewritten, and guards
  // bgr_input_ and resized_input_, which the conversion and the resize fill.
  std::lock_guard<std::mutex> lock(mutex_);
  if (type != FRAME_TYPE_CPU) {
    HV_LOGF(ERROR, "invalid type  = %u", static_cast<uint32_t>(type));
    return false;
  }
  const int bytes_per_pixel = BytesPerPixel(format);
  if (bytes_per_pixel == 0) {
    HV_LOG(ERROR) << "the format " << format << " is not supported";
    return false;
  }
  // The limits leave room for four bytes per pixel in a row when sizes are handled as int. A
  // stride that is not 0 must cover a whole row: a 640 pixel wide BGRA picture needs at least 2560
  // bytes.
  if (data == nullptr || width == 0 || height == 0 || width > INT32_MAX / 4 ||
      height > INT32_MAX / 2 ||
      (stride != 0 && stride < static_cast<uint64_t>(width) * bytes_per_pixel)) {
    HV_LOGF(ERROR, "invalid picture, w, h, stride = %u, %u, %u", width, height, stride);
    return false;
  }
  // Letter-boxing into no pixels would leave a scale of 0, which detectors divide by.
  if (stored_.empty()) {
    HV_LOGF(ERROR, "invalid frame size = %u, %u", width_, height_);
    return false;
  }
  try {
    cv::Mat bgr;
    if (!ConvertToBgr(data, stride, width, height, format, &bgr)) {
      HV_LOG(ERROR) << "failed in ConvertToBgr";
      return false;
    }
    ResizeTo(bgr);
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
  // The same ratio that ResizeTo used, set only once the picture is stored, so a refused call
  // leaves the previous value. At 0.5, a point at x = 100 in the frame lies at x = 200 in the
  // picture passed in.
  scale_ = std::min(static_cast<float>(width_) / width, static_cast<float>(height_) / height);
  return true;
}

// Stores a BGR picture without scaling or padding, so the frame takes the picture's size instead
// of the other way round. If that size differs, copyTo gives stored_ a new buffer and pointers
// into the old one become stale, unlike with SetFrame.
bool CpuFrame::KeepFrame(const uint8_t* data, uint32_t stride, uint32_t width, uint32_t height,
                         FrameType type, uint32_t format) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (type != FRAME_TYPE_CPU) {
    HV_LOG(ERROR) << "unsupported type";
    return false;
  }
  if (format != PIXEL_FORMAT_BGR) {
    HV_LOG(ERROR) << "unsupported format";
    return false;
  }
  if (data == nullptr || width == 0 || height == 0 || width > INT32_MAX / 3 || height > INT32_MAX ||
      (stride != 0 && stride < static_cast<uint64_t>(width) * 3)) {
    HV_LOGF(ERROR, "invalid picture, w, h, stride = %u, %u, %u", width, height, stride);
    return false;
  }
  try {
    const size_t step =
        stride ? static_cast<size_t>(stride) : static_cast<size_t>(cv::Mat::AUTO_STEP);
    cv::Mat(static_cast<int>(height), static_cast<int>(width), CV_8UC3, const_cast<uint8_t*>(data),
            step)
        .copyTo(stored_);
  } catch (const cv::Exception& e) {
    HV_LOG(ERROR) << "opencv error: " << e.what();
    return false;
  }
  // Follows the new size of stored_ only after the copy has succeeded. A later SetFrame
  // letter-boxes into this size, not into the one given to Initialize.
  width_ = width;
  height_ = height;
  return true;
}

// ---- checks and traces shared by the crop and warp operations ----

bool CpuFrame::CheckReady(const char* operation, const void* dst, const void* warp,
                          bool needs_warp) {
  // Callers already hold mutex_, which is not recursive, so neither this nor the other helpers may
  // lock it. The caller passes its own name as operation so that the log names the public method
  // and not this helper.
  if (!initialized_) {
    HV_LOG_FROM(operation, ERROR) << "non-inited";
    return false;
  }
  // dst stands for whatever output the caller fills, a buffer or an ncnn::Mat. A null warp counts
  // as an error only for the operations that ask for one.
  if (dst == nullptr || (needs_warp && warp == nullptr)) {
    HV_LOG_FROM(operation, ERROR) << "invalid argument, null pointer";
    return false;
  }
  // An empty frame has no pixel a rectangle or a warp could take.
  if (stored_.empty()) {
    HV_LOGF_FROM(operation, ERROR, "invalid frame size = %u, %u", width_, height_);
    return false;
  }
  return true;
}

// Needed only by the operations that take a pixel format. The float and split variants choose
// their channel order by a flag or have a fixed one.
bool CpuFrame::CheckFormat(const char* operation, uint32_t format) {
  if (!frame_ops::IsSupportedOutputFormat(format)) {
    HV_LOGF_FROM(operation, ERROR, "unsupportted format %u", format);
    return false;
  }
  return true;
}

// Called before the lock and the checks, so refused calls leave a trace as well. That works
// without mutex_ because it uses only the arguments and the address of the frame.
void CpuFrame::TraceCrop(const char* operation, uint32_t width, uint32_t height, int32_t x,
                         int32_t y, int32_t crop_width, int32_t crop_height) {
  HV_LOGF_FROM(operation, INFO, "[%" PRIx64 "] w= %u, h = %u, crop x, y, w, h = (%d, %d, %d, %d), ",
               AddressOf(this), width, height, x, y, crop_width, crop_height);
}

// The format string leaves the bracket after the sixth value open, so ending has to supply it, as
// in "), ".
void CpuFrame::TraceWarp(const char* operation, uint32_t width, uint32_t height,
                         const WarpParameters* warp, const char* ending) {
  const float* v = WarpValues(warp);
  HV_LOGF_FROM(operation, INFO,
               "[%" PRIx64 "] w= %u, h = %u, warp_parameter = (%f, %f, %f, %f, %f, %f%s",
               AddressOf(this), width, height, v[0], v[1], v[2], v[3], v[4], v[5], ending);
}

void CpuFrame::TraceWarpAndCrop(const char* operation, uint32_t width, uint32_t height, int32_t x,
                                int32_t y, int32_t crop_width, int32_t crop_height,
                                const WarpParameters* warp) {
  const float* v = WarpValues(warp);
  HV_LOGF_FROM(operation, INFO,
               "[%" PRIx64
               "] w= %u, h = %u, crop x, y, w, h = (%d, %d, %d, %d), warp_parameter = (%f, %f, %f, "
               "%f, %f, %f) ",
               AddressOf(this), width, height, x, y, crop_width, crop_height, v[0], v[1], v[2],
               v[3], v[4], v[5]);
}

// ---- crops ----

bool CpuFrame::CropResizedView(uint32_t width, uint32_t height, int32_t x, int32_t y,
                               int32_t crop_width, int32_t crop_height, bool transpose,
                               cv::Mat* cropped) {
  // Cuts the rectangle from stored_ and brings it to width x height, with crop_resized_ and
  // crop_bordered_ as working space. Treat *cropped as borrowed: it may share a member's buffer,
  // so use it before mutex_ is released or another crop runs.
  if (!frame_ops::CropTo(stored_, x, y, crop_width, crop_height,
                         cv::Size(static_cast<int>(width), static_cast<int>(height)),
                         &crop_resized_, &crop_bordered_, cropped)) {
    return false;
  }
  // The transpose comes after the resize, so width and height describe the picture before it: a 64
  // x 32 crop leaves here 32 wide and 64 high.
  if (transpose) {
    cv::transpose(*cropped, crop_transposed_);
    *cropped = crop_transposed_;
  }
  return true;
}

// Writes the crop into *cropped in the requested channel order. OpenCV keeps a destination that
// already has the right size and type, which is how CropByte gets the pixels straight into the
// caller's memory; a scratch Mat is allocated as needed.
bool CpuFrame::CropByteInner(const char* operation, uint32_t format, uint32_t width,
                             uint32_t height, int32_t x, int32_t y, int32_t crop_width,
                             int32_t crop_height, cv::Mat* cropped) {
  // Transposing stays off because CropByteTranspose passes crop_transposed_ as the destination and
  // turns the picture itself afterwards.
  if (!CropResizedView(width, height, x, y, crop_width, crop_height, false, &crop_view_)) {
    return false;
  }
  try {
    if (format == PIXEL_FORMAT_RGB) {
      cv::cvtColor(crop_view_, *cropped, cv::COLOR_BGR2RGB);
    } else {
      // A real copy, which also leaves a scratch destination with packed rows. CropNcnnMat depends
      // on that, since it hands ncnn the data without a stride.
      crop_view_.copyTo(*cropped);
    }
  } catch (const cv::Exception& e) {
    HV_LOG_FROM(operation, ERROR) << "opencv error: " << e.what();
    return false;
  }
  return true;
}

bool CpuFrame::CropByte(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height, int32_t x,
                        int32_t y, int32_t crop_width, int32_t crop_height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst) || !CheckFormat(__func__, format)) return false;
  if (width > INT32_MAX || height > INT32_MAX) {
    HV_LOGF(ERROR, "invalid output size = %u, %u", width, height);
    return false;
  }
  // Only a header around dst, which must hold width * height * 3 bytes with no padding between
  // rows.
  cv::Mat out(static_cast<int>(height), static_cast<int>(width), CV_8UC3, dst);
  if (!CropByteInner(__func__, format, width, height, x, y, crop_width, crop_height, &out)) {
    HV_LOG(ERROR) << "failed in CropByteInner";
    return false;
  }
  return true;
}

// Needs two steps because a transpose changes the shape: the upright crop goes to crop_transposed_
// first and is then turned into dst. For width 64 and height 32, dst receives 64 rows of 32
// pixels, the same 6144 bytes as the upright crop.
bool CpuFrame::CropByteTranspose(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height,
                                 int32_t x, int32_t y, int32_t crop_width, int32_t crop_height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst) || !CheckFormat(__func__, format)) return false;
  if (!CropByteInner(__func__, format, width, height, x, y, crop_width, crop_height,
                     &crop_transposed_)) {
    HV_LOG(ERROR) << "failed in CropByteInner";
    return false;
  }
  cv::Mat out(static_cast<int>(width), static_cast<int>(height), CV_8UC3, dst);
  cv::transpose(crop_transposed_, out);
  return true;
}

bool CpuFrame::CropNcnnMat(ncnn::Mat* mat, uint32_t format, uint32_t width, uint32_t height,
                           int32_t x, int32_t y, int32_t crop_width, int32_t crop_height) {
  TraceCrop(__func__, width, height, x, y, crop_width, crop_height);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, mat) || !CheckFormat(__func__, format)) return false;
  // The crop is requested as BGR whatever the format, since from_pixels below does the swap to
  // RGB. Asking for RGB here too would swap the channels twice. from_pixels converts into memory
  // of its own, so *mat stays valid when crop_ncnn_ is reused.
  if (!CropByteInner(__func__, PIXEL_FORMAT_BGR, width, height, x, y, crop_width, crop_height,
                     &crop_ncnn_)) {
    HV_LOG(ERROR) << "failed in CropTo";
    return false;
  }
  const int type = format == PIXEL_FORMAT_RGB ? ncnn::Mat::PIXEL_BGR2RGB : ncnn::Mat::PIXEL_BGR;
  *mat = ncnn::Mat::from_pixels(crop_ncnn_.data, type, crop_ncnn_.cols, crop_ncnn_.rows);
  return true;
}

// Crops, optionally transposes, then normalises to floats through crop_float_ with the channels
// kept together per pixel. With transpose set, the output is height wide and width high.
bool CpuFrame::CropInterleave(float* dst, bool swap_rb, uint32_t width, uint32_t height,
                              NormalizeParameters normalize, int32_t x, int32_t y,
                              int32_t crop_width, int32_t crop_height, bool transpose) {
  TraceCrop(__func__, width, height, x, y, crop_width, crop_height);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst)) return false;
  cv::Mat cropped;
  if (!CropResizedView(width, height, x, y, crop_width, crop_height, transpose, &cropped)) {
    HV_LOG(ERROR) << "failed in CropTo";
    return false;
  }
  if (!frame_ops::Convert(cropped, normalize, swap_rb, &crop_float_, dst)) {
    HV_LOG(ERROR) << "failed in Convert";
    return false;
  }
  return true;
}

// The counterpart of CropInterleave for separate channel planes: ConvertAndSplit normalises and
// splits in one call, bgr_planes gives the plane order, and the crop is never transposed.
bool CpuFrame::CropFloat(float* dst, uint32_t width, uint32_t height, int32_t x, int32_t y,
                         int32_t crop_width, int32_t crop_height, bool bgr_planes,
                         NormalizeParameters normalize) {
  TraceCrop(__func__, width, height, x, y, crop_width, crop_height);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst)) return false;
  cv::Mat cropped;
  if (!CropResizedView(width, height, x, y, crop_width, crop_height, false, &cropped)) {
    HV_LOG(ERROR) << "failed in CropTo";
    return false;
  }
  if (!frame_ops::ConvertAndSplit(cropped, normalize, bgr_planes, &crop_float_, dst)) {
    HV_LOG(ERROR) << "failed in ConvertAndSplit";
    return false;
  }
  return true;
}

// Splits the crop into planes as bytes, with no normalisation, and therefore needs no float
// scratch Mat.
bool CpuFrame::CropByteSplit(uint8_t* dst, uint32_t width, uint32_t height, int32_t x, int32_t y,
                             int32_t crop_width, int32_t crop_height, bool transpose) {
  TraceCrop(__func__, width, height, x, y, crop_width, crop_height);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst)) return false;
  cv::Mat cropped;
  if (!CropResizedView(width, height, x, y, crop_width, crop_height, transpose, &cropped)) {
    HV_LOG(ERROR) << "failed in CropTo";
    return false;
  }
  if (!frame_ops::Split(cropped, dst)) {
    HV_LOG(ERROR) << "failed in Split";
    return false;
  }
  return true;
}

// ---- warps ----

bool CpuFrame::WarpByte(uint8_t* dst, uint32_t format, uint32_t width, uint32_t height,
                        const WarpParameters* warp) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true) || !CheckFormat(__func__, format)) return false;
  if (width > INT32_MAX || height > INT32_MAX) {
    HV_LOGF(ERROR, "invalid output size = %u, %u", width, height);
    return false;
  }
  // The warp has to land in this header's memory, so size and type are set to what WarpTo is asked
  // for. The RGB swap below then works in place on dst, which must hold width * height * 3 bytes.
  cv::Mat out(static_cast<int>(height), static_cast<int>(width), CV_8UC3, dst);
  if (!frame_ops::WarpTo(stored_, *warp, out.size(), false, &out)) {
    HV_LOG(ERROR) << "failed in WarpTo";
    return false;
  }
  if (format == PIXEL_FORMAT_RGB) cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
  return true;
}

bool CpuFrame::WarpNcnnMat(ncnn::Mat* mat, uint32_t format, uint32_t width, uint32_t height,
                           const WarpParameters* warp) {
  TraceWarp(__func__, width, height, warp, "), ");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, mat, warp, true) || !CheckFormat(__func__, format)) return false;
  if (!frame_ops::WarpTo(stored_, *warp,
                         cv::Size(static_cast<int>(width), static_cast<int>(height)), false,
                         &warp_ncnn_)) {
    HV_LOG(ERROR) << "failed in WarpTo";
    return false;
  }
  // The warped picture is BGR like stored_, so the channel swap is left to ncnn, as in
  // CropNcnnMat.
  const int type = format == PIXEL_FORMAT_RGB ? ncnn::Mat::PIXEL_BGR2RGB : ncnn::Mat::PIXEL_BGR;
  *mat = ncnn::Mat::from_pixels(warp_ncnn_.data, type, warp_ncnn_.cols, warp_ncnn_.rows);
  return true;
}

// Takes one mean and one scale as plain floats instead of the NormalizeParameters that WarpFloat
// and the float crops use. The warp goes to warped_ first and is converted from there through
// warp_float_.
bool CpuFrame::WarpInterleave(float* dst, bool swap_rb, uint32_t width, uint32_t height,
                              const WarpParameters* warp, float mean, float scale) {
  TraceWarp(__func__, width, height, warp, "), ");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true)) return false;
  if (!frame_ops::WarpTo(stored_, *warp,
                         cv::Size(static_cast<int>(width), static_cast<int>(height)), false,
                         &warped_)) {
    HV_LOG(ERROR) << "failed in WarpTo";
    return false;
  }
  if (!frame_ops::ConvertWarp(warped_, swap_rb, mean, scale, &warp_float_, dst)) {
    HV_LOG(ERROR) << "failed in Convert";
    return false;
  }
  return true;
}

// Same warp as WarpInterleave, but the normalised result is written as separate planes in the
// order bgr_planes selects.
bool CpuFrame::WarpFloat(float* dst, uint32_t width, uint32_t height, const WarpParameters* warp,
                         bool bgr_planes, NormalizeParameters normalize) {
  TraceWarp(__func__, width, height, warp, "), ");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true)) return false;
  if (!frame_ops::WarpTo(stored_, *warp,
                         cv::Size(static_cast<int>(width), static_cast<int>(height)), false,
                         &warped_)) {
    HV_LOG(ERROR) << "failed in WarpTo";
    return false;
  }
  if (!frame_ops::ConvertAndSplit(warped_, normalize, bgr_planes, &warp_float_, dst)) {
    HV_LOG(ERROR) << "failed in ConvertAndSplit";
    return false;
  }
  return true;
}

bool CpuFrame::WarpByteSplit(uint8_t* dst, uint32_t width, uint32_t height,
                             const WarpParameters* warp, bool use_old_warp_method) {
  TraceWarp(__func__, width, height, warp, "), ");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true)) return false;
  // The choice of warp method is passed on only here; the other colour warps always pass false, so
  // their pixels may differ from this one's when the flag is set.
  if (!frame_ops::WarpTo(stored_, *warp,
                         cv::Size(static_cast<int>(width), static_cast<int>(height)),
                         use_old_warp_method, &warped_)) {
    HV_LOG(ERROR) << "failed in WarpTo";
    return false;
  }
  if (!frame_ops::Split(warped_, dst)) {
    HV_LOG(ERROR) << "failed in Split";
    return false;
  }
  return true;
}

// ---- warp, then a grey crop or the eclipse normalisation ----

bool CpuFrame::WarpByteAndCroppedGrayByteInner(uint32_t width, uint32_t height, int32_t x,
                                               int32_t y, int32_t crop_width, int32_t crop_height,
                                               const WarpParameters* warp) {
  // The warp to width x height comes first, so x, y and the crop size are coordinates in the
  // warped picture, not in the frame. The result stays in gray_, and callers must read it before
  // they release mutex_. A failure is logged by the caller.
  return frame_ops::WarpAndCropGray(stored_, *warp,
                                    cv::Size(static_cast<int>(width), static_cast<int>(height)), x,
                                    y, crop_width, crop_height, &warped_, &crop_bordered_, &gray_);
}

// Leaves its result in gray_, the same member that the grey crop uses, so either operation
// overwrites the other's result. eclipse_normalized_ and eclipse_mask_ are working space for the
// step.
bool CpuFrame::WarpByteAndEclipseNormalizeGrayByteInner(const char* operation, uint32_t width,
                                                        uint32_t height,
                                                        const WarpParameters* warp) {
  if (!frame_ops::EclipseNormalizeTo(stored_, *warp,
                                     cv::Size(static_cast<int>(width), static_cast<int>(height)),
                                     &eclipse_normalized_, &eclipse_mask_, &gray_)) {
    HV_LOG_FROM(operation, ERROR) << "failed in EclipseNormalizeTo";
    return false;
  }
  return true;
}

bool CpuFrame::WarpByteAndCroppedGrayFloat(float* dst, uint32_t width, uint32_t height, int32_t x,
                                           int32_t y, int32_t crop_width, int32_t crop_height,
                                           const WarpParameters* warp) {
  TraceWarpAndCrop(__func__, width, height, x, y, crop_width, crop_height, warp);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true)) return false;
  if (!WarpByteAndCroppedGrayByteInner(width, height, x, y, crop_width, crop_height, warp)) {
    HV_LOG(ERROR) << "failed in WarpByteAndCroppedGrayByteInner";
    return false;
  }
  // A factor of 1 keeps the grey levels in the byte range of 0 to 255, unlike the eclipse variant,
  // which scales them to 0 to 1.
  if (!frame_ops::ConvertSingleChannel(gray_, 1.0f, dst)) {
    HV_LOG(ERROR) << "failed in ConvertSingleChannel";
    return false;
  }
  return true;
}

bool CpuFrame::WarpByteAndCroppedGrayByte(uint8_t* dst, uint32_t width, uint32_t height, int32_t x,
                                          int32_t y, int32_t crop_width, int32_t crop_height,
                                          const WarpParameters* warp) {
  TraceWarpAndCrop(__func__, width, height, x, y, crop_width, crop_height, warp);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true)) return false;
  if (!WarpByteAndCroppedGrayByteInner(width, height, x, y, crop_width, crop_height, warp)) {
    HV_LOG(ERROR) << "failed in WarpByteAndCroppedGrayByteInner";
    return false;
  }
  // The temporary header has the size and type of gray_, so copyTo writes into dst instead of
  // allocating. dst must have room for one byte per pixel of gray_.
  gray_.copyTo(cv::Mat(gray_.size(), CV_8UC1, dst));
  return true;
}

// from_pixels turns the grey bytes into a one-channel float matrix with its own memory. The values
// stay between 0 and 255, as in WarpByteAndCroppedGrayFloat.
bool CpuFrame::WarpAndCroppedGrayNcnnMat(ncnn::Mat* mat, uint32_t width, uint32_t height, int32_t x,
                                         int32_t y, int32_t crop_width, int32_t crop_height,
                                         const WarpParameters* warp) {
  TraceWarpAndCrop(__func__, width, height, x, y, crop_width, crop_height, warp);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, mat, warp, true)) return false;
  if (!WarpByteAndCroppedGrayByteInner(width, height, x, y, crop_width, crop_height, warp)) {
    HV_LOG(ERROR) << "failed in WarpByteAndCroppedGrayByteInner";
    return false;
  }
  *mat = ncnn::Mat::from_pixels(gray_.data, ncnn::Mat::PIXEL_GRAY, gray_.cols, gray_.rows);
  return true;
}

// Returns the normalised grey picture as bytes; the float and ncnn variants below start from the
// same gray_ and differ only in the final conversion.
bool CpuFrame::WarpByteAndEclipseNormalizeGrayByte(uint8_t* dst, uint32_t width, uint32_t height,
                                                   const WarpParameters* warp) {
  TraceWarp(__func__, width, height, warp, ") ");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true)) return false;
  if (!WarpByteAndEclipseNormalizeGrayByteInner(__func__, width, height, warp)) {
    HV_LOG(ERROR) << "failed in WarpByteAndEclipseNormalizeGrayByteInner";
    return false;
  }
  gray_.copyTo(cv::Mat(gray_.size(), CV_8UC1, dst));
  return true;
}

bool CpuFrame::WarpByteAndEclipseNormalizeGrayFloat(float* dst, uint32_t width, uint32_t height,
                                                    const WarpParameters* warp) {
  TraceWarp(__func__, width, height, warp, ") ");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, dst, warp, true)) return false;
  if (!WarpByteAndEclipseNormalizeGrayByteInner(__func__, width, height, warp)) {
    HV_LOG(ERROR) << "failed in WarpByteAndEclipseNormalizeGrayByteInner";
    return false;
  }
  if (!frame_ops::ConvertSingleChannel(gray_, kByteToUnit, dst)) {
    HV_LOG(ERROR) << "failed in ConvertSingleChannel";
    return false;
  }
  return true;
}

bool CpuFrame::WarpAndEclipseNormalizeGrayNcnnMat(ncnn::Mat* mat, uint32_t width, uint32_t height,
                                                  const WarpParameters* warp) {
  TraceWarp(__func__, width, height, warp, ") ");
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CheckReady(__func__, mat, warp, true)) return false;
  if (!WarpByteAndEclipseNormalizeGrayByteInner(__func__, width, height, warp)) {
    HV_LOG(ERROR) << "failed in WarpByteAndEclipseNormalizeGrayByteInner";
    return false;
  }
  *mat = ncnn::Mat::from_pixels(gray_.data, ncnn::Mat::PIXEL_GRAY, gray_.cols, gray_.rows);
  // One factor is enough because the matrix has a single channel. The null mean makes ncnn skip
  // the subtraction, so this only multiplies, and the values match the 0 to 1 range of the float
  // variant.
  const float norm[1] = {kByteToUnit};
  mat->substract_mean_normalize(nullptr, norm);
  return true;
}

}  // namespace HVF
