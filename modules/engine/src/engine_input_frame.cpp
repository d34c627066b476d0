// Preparation of the per-input frame images: colour conversion, region cut,
// letter-box or stretch into the model size, then the copy into the runtime.
#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "engine.h"
#include "engine_failures.h"
#include "pixel_format.h"
#include "rect_utils.h"

namespace qoral {
namespace kovis {

namespace {

std::vector<int> SizesOf(const TensorDesc& desc) {
  const std::vector<uint32_t> dims = desc.GetDims();
  return std::vector<int>(dims.begin(), dims.end());
}

// The frame image that holds one input; false for a shape no frame is made for.
bool AllocateFrame(const TensorDesc& desc, cv::Mat& frame) {
  const int rows = static_cast<int>(desc.H);
  const int cols = static_cast<int>(desc.W);
  if (desc.C == 3 || desc.C == 4) {
    frame.create(rows, cols, CV_8UC3);
  } else if (desc.C == 1) {
    frame.create(rows, cols, CV_32FC1);
  } else if (desc.nDim == 1) {
    frame.create(static_cast<int>(desc.C), 1, CV_32FC1);
  } else if (desc.nDim == 2) {
    frame.create(static_cast<int>(desc.C), static_cast<int>(desc.N), CV_32FC1);
  } else if (desc.nDim == 3) {
    frame.create(rows, cols, CV_32FC(static_cast<int>(desc.C)));
  } else if (desc.nDim == 4 || desc.nDim == 5) {
    const std::vector<int> sizes = SizesOf(desc);
    frame.create(static_cast<int>(sizes.size()), sizes.data(), CV_32F);
  } else {
    return false;
  }
  return true;
}

// A picture with another channel count than the frame has no place in it.
void RequireSameChannels(const cv::Mat& picture, const cv::Mat& frame) {
  if (picture.channels() == frame.channels()) return;
  QORAL_LOG_SYSTEM(err, "Picture with {} channels does not fit a frame of {} channels",
                   picture.channels(), frame.channels());
  throw std::invalid_argument("Picture does not fit the input frame");
}

// Resizes `picture` into `target`, a view into a frame image; a float frame
// takes the 8-bit values as they are.
void ResizeInto(const cv::Mat& picture, cv::Mat target, int interpolation) {
  RequireSameChannels(picture, target);
  if (picture.depth() == target.depth()) {
    cv::resize(picture, target, target.size(), 0, 0, interpolation);
    return;
  }
  cv::Mat scaled;
  cv::resize(picture, scaled, target.size(), 0, 0, interpolation);
  scaled.convertTo(target, target.type());
}

// The picture a frame image is scaled from: the caller's pixels in RGB, or a
// BGR picture for an 8-bit frame as it is, its scaled pixels swapped after.
// Scaling treats the channels alike, so swapping the scaled pixels gives the
// frame that converting the whole picture first would, for the work of a
// frame instead of a photo.
struct SourcePicture {
  cv::Mat pixels;
  bool bgr = false;
};

SourcePicture PictureFor(const uint8_t* pixels, const TensorDesc& frameDesc, ColorFormat format,
                         const cv::Mat& frame) {
  const auto width = static_cast<int>(frameDesc.W);
  const auto height = static_cast<int>(frameDesc.H);
  if (format == ColorFormat::kBgr && frame.type() == CV_8UC3) {
    return {WrapPixels(pixels, width, height, format), true};
  }
  return {ConvertToRGB(pixels, width, height, format, frame.channels()), false};
}

void ScaleInto(const SourcePicture& picture, const cv::Mat& target, int interpolation) {
  ResizeInto(picture.pixels, target, interpolation);
  cv::Mat scaled = target;  // a view: the swap writes into the frame
  if (picture.bgr) cv::cvtColor(scaled, scaled, cv::COLOR_BGR2RGB);
}

// Scales `picture` into the top-left corner of `frame` without changing its
// aspect ratio; the rest of the frame shows `pad`.
void LetterBox(const SourcePicture& source, cv::Mat& frame, uint8_t pad, int& usedWidth,
               int& usedHeight) {
  const cv::Mat& picture = source.pixels;
  RequireSameChannels(picture, frame);
  frame.setTo(cv::Scalar::all(pad));
  const float sw = static_cast<float>(frame.cols) / static_cast<float>(picture.cols);
  const float sh = static_cast<float>(frame.rows) / static_cast<float>(picture.rows);
  if (sw < sh) {
    usedWidth = frame.cols;
    usedHeight = static_cast<int>(sw * static_cast<float>(picture.rows));
  } else {
    usedHeight = frame.rows;
    usedWidth = static_cast<int>(static_cast<float>(picture.cols) * sh);
  }
  // A very elongated picture would round its short side down to nothing,
  // which the resize cannot take; it keeps one row or column.
  usedWidth = std::max(usedWidth, 1);
  usedHeight = std::max(usedHeight, 1);
  ScaleInto(source, frame(cv::Rect(0, 0, usedWidth, usedHeight)), cv::INTER_LINEAR);
}

}  // namespace

bool Engine::AllocateInferFrame(uint8_t pad) {
  padValue = pad;
  const size_t count = std::min(inputDescs.size(), inferFrames.size());
  for (size_t i = 0; i < count; ++i) {
    const TensorDesc& desc = inputDescs[i];
    cv::Mat frame;
    if (!AllocateFrame(desc, frame)) {
      QORAL_LOG_SYSTEM(err, "Create inference frame does not support dimension {}", desc.nDim);
      continue;
    }
    frame.setTo(cv::Scalar::all(pad));
    inferFrames[i] = frame;
    if (i == 0 && desc.C == 4) {
      auxFrame = cv::Mat(desc.H, desc.W, CV_8UC1, cv::Scalar::all(pad));
      hasAuxFrame = true;
    }
  }
  return true;
}

void Engine::SetInferFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                           const cv::Mat& auxImage, ColorFormat format, int& usedWidth,
                           int& usedHeight) {
  cv::Mat aux = auxImage;
  if (aux.empty()) {
    QORAL_LOG_SYSTEM(warn, "Aux Image is empty, use black img instead");
    aux = cv::Mat::zeros(static_cast<int>(frameDesc.H), static_cast<int>(frameDesc.W), CV_8UC1);
  }
  const size_t i = InputIndex(frameDesc.name);
  cv::Mat& frame = inferFrames[i];
  LetterBox(PictureFor(pixels, frameDesc, format, frame), frame, padValue, usedWidth, usedHeight);
  if (hasAuxFrame && !aux.empty()) {
    auxFrame.setTo(cv::Scalar::all(0));
    ResizeInto(aux, auxFrame(cv::Rect(0, 0, usedWidth, usedHeight)), cv::INTER_LINEAR);
  }
}

void Engine::SetInferFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                           const cv::Rect& region, ColorFormat format, int& usedWidth,
                           int& usedHeight) {
  const size_t i = InputIndex(frameDesc.name);
  cv::Mat& frame = inferFrames[i];
  SourcePicture picture = PictureFor(pixels, frameDesc, format, frame);
  if (region.width > 0 && region.height > 0) {
    const cv::Rect whole(0, 0, picture.pixels.cols, picture.pixels.rows);
    const cv::Rect clipped = squeezeRect(region, whole);
    if (clipped.width > 0 && clipped.height > 0) picture.pixels = picture.pixels(clipped);
  }
  LetterBox(picture, frame, padValue, usedWidth, usedHeight);
}

void Engine::SetInferFrame(const uint8_t* pixels, const TensorDesc& frameDesc, ColorFormat format,
                           int interpolation) {
  const size_t i = InputIndex(frameDesc.name);
  cv::Mat& frame = inferFrames[i];
  ScaleInto(PictureFor(pixels, frameDesc, format, frame), frame, interpolation);
}

void Engine::SetInferFrame(float* data, const TensorDesc& desc) {
  const size_t i = InputIndex(desc.name);
  if (desc.nDim <= 3) {
    inferFrames[i] = cv::Mat(desc.H, desc.W, CV_32FC(desc.C), data);
  } else {
    const std::vector<int> sizes = SizesOf(desc);
    inferFrames[i] = cv::Mat(static_cast<int>(sizes.size()), sizes.data(), CV_32F, data);
  }
}

bool Engine::SetInferFrame(int32_t* data, const TensorDesc& desc) {
  const size_t i = InputIndex(desc.name);
  if (desc.nDim < 1 || desc.nDim > 4) {
    QORAL_LOG_SYSTEM(err, "Create inference frame does not support dimension {}", desc.nDim);
    return false;
  }
  const std::vector<int> sizes = SizesOf(desc);
  inferFrames[i] = cv::Mat(static_cast<int>(sizes.size()), sizes.data(), CV_32S, data);
  return true;
}

void Engine::CopyToInput(const std::string& inputName, const float* mean, const float* norm) {
  if (!CopyFrameToInputBuffer(inputName, mean, norm)) {
    throw std::invalid_argument("CopyFrameToInputBuffer Failed");
  }
}

bool Engine::PrepareInputFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                               const cv::Mat& auxImage, ColorFormat format, int& usedWidth,
                               int& usedHeight, const float* mean, const float* norm) {
  SetInferFrame(pixels, frameDesc, auxImage, format, usedWidth, usedHeight);
  CopyToInput(frameDesc.name, mean, norm);
  return true;
}

bool Engine::PrepareInputFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                               const cv::Rect& region, ColorFormat format, int& usedWidth,
                               int& usedHeight, const float* mean, const float* norm) {
  SetInferFrame(pixels, frameDesc, region, format, usedWidth, usedHeight);
  CopyToInput(frameDesc.name, mean, norm);
  return true;
}

bool Engine::PrepareInputFrame(const uint8_t* pixels, const TensorDesc& frameDesc,
                               ColorFormat format, const float* mean, const float* norm,
                               int interpolation) {
  SetInferFrame(pixels, frameDesc, format, interpolation);
  CopyToInput(frameDesc.name, mean, norm);
  return true;
}

bool Engine::PrepareInputFrame(float* data, const TensorDesc& desc, ColorFormat /*format*/,
                               const float* mean, const float* norm, bool setShape) {
  SetInferFrame(data, desc);
  if (setShape && !SetInferShape(desc)) throw std::invalid_argument("SetInferShape Failed");
  CopyToInput(desc.name, mean, norm);
  return true;
}

bool Engine::PrepareInputFrame(int32_t* data, const TensorDesc& desc, TensorDataType dataType,
                               bool setShape) {
  if (!SetInferFrame(data, desc)) throw std::invalid_argument("SetInferFrame Failed");
  if (setShape && !SetInferShape(desc)) throw std::invalid_argument("SetInferShape Failed");
  if (!CopyFrameToInputBuffer(desc.name, dataType)) {
    throw std::invalid_argument("CopyFrameToInputBuffer Failed");
  }
  return true;
}

}  // namespace kovis
}  // namespace qoral
