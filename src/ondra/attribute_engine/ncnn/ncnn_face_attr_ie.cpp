/*
 * Runs a face attribute network on ncnn, one frame per call. Initialize takes blob indices, input
 * size and colour order from the model description, loads the network and checks the indices
 * against it; until that has succeeded, inference calls are refused. An inference call validates
 * its arguments, has the CPU frame render the face into input_, then lets Inference fill outputs_
 * and point output_pointers_ at their floats. The next run reuses these members, so results must
 * be read or copied before it, and Finalize drops them.
 */
#include "ondra/attribute_engine/ncnn/ncnn_face_attr_ie.h"

#include <string>

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/attribute_engine/face_attr_model_desc.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/inference_engine/ncnn_async_helper.h"
#include "ondra/inference_engine/ncnn_model_files.h"
#include "ondra/inference_engine/shared_ncnn_async_helper.h"

namespace HVF {

namespace {

// Both names are plain char pointers to the loader, which takes the param file before the weight
// file; the compiler would not notice a swap.
constexpr char kWeightFileName[] = "feature.w";
constexpr char kParamFileName[] = "feature.g";

// Serves the two colour paths; the gray paths never consult prefer_rgb_.
uint32_t InputPixelFormat(bool prefer_rgb) {
  return prefer_rgb ? PIXEL_FORMAT_RGB : PIXEL_FORMAT_BGR;
}

}  // namespace

NcnnFaceAttrIe::NcnnFaceAttrIe() : async_helper_(AcquireSharedNcnnAsyncHelper()) {}

// Gives back the reference taken in the constructor, once per object, which is why the class must
// stay non-copyable. The network is torn down first, while the shared helper is still held.
NcnnFaceAttrIe::~NcnnFaceAttrIe() {
  Finalize();
  ReleaseSharedNcnnAsyncHelper();
}

std::string NcnnFaceAttrIe::GetIeFolderName() { return InferenceEngineHelper::kNcnnFolderName; }

// Starts from a clean slate, so it may be called again on a live engine; a failed call leaves the
// previous model unloaded. initialized_ is set last, so an early return leaves an engine that
// refuses to run.
bool NcnnFaceAttrIe::Initialize(FaceAttrModelDesc* model_desc, const HVFConfig* config) {
  Finalize();
  if (model_desc == nullptr || config == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  if (!ReadBlobIndices(model_desc)) {
    Finalize();
    return false;
  }
  // The three output vectors run in parallel: entry i of each belongs to entry i of
  // output_name_list. The pointer table gets its full size here and Inference only overwrites
  // entries, so the array behind GetOutputs stays put until the next Initialize or Finalize.
  outputs_.resize(output_indices_.size());
  output_pointers_.assign(output_indices_.size(), nullptr);
  if (!model_desc->GetFaceSize(&input_width_, &input_height_)) {
    HV_LOG(ERROR) << "failed in model_desc->GetFaceSize";
    return false;
  }
  if (!model_desc->GetPreferRGB(&prefer_rgb_)) {
    HV_LOG(ERROR) << "failed in model_desc.GetPreferRGB";
    return false;
  }
  std::string model_folder;
  if (!model_desc->GetModelFolder(&model_folder)) {
    HV_LOG(ERROR) << "failed in GetModelFolder";
    return false;
  }
  thread_count_ = ResolveNcnnThreadCount(config->threadCount);
  // ncnn fixes some layers' threading when the weights load, so the options
  // must be final before that.
  net_.opt.num_threads = thread_count_;
  // The indices can only be judged against a network whose blobs are known, hence a callback into
  // the loader instead of a check next to ReadBlobIndices.
  if (!LoadScrambledNetwork(__func__, model_folder, kParamFileName, kWeightFileName, &param_file_,
                            &net_, [this] { return CheckBlobIndices(); })) {
    return false;
  }
  initialized_ = true;
  return true;
}

// Appends to output_indices_ and so relies on Finalize having emptied it. A failure may leave part
// of the list behind, which the caller clears.
bool NcnnFaceAttrIe::ReadBlobIndices(FaceAttrModelDesc* model_desc) {
  std::string input_name;
  // Two kinds of bad input end in one result: a field without text is refused here, while text
  // that is no index is left to ReadBlobIndexText to reject.
  const bool read = model_desc->GetInputName(&input_name)
                        ? ReadBlobIndexText("Initialize", "input_name", input_name, &input_index_)
                        : RefuseBlobField("Initialize", "input_name", "it holds no text");
  if (!read) {
    HV_LOG_FROM("Initialize", ERROR) << "failed in model_desc->GetInputName";
    return false;
  }
  std::vector<std::string> output_names;
  if (!model_desc->GetOutputNameList(&output_names)) {
    RefuseBlobField("Initialize", "output_name_list", "it is no list of indices");
    HV_LOG_FROM("Initialize", ERROR) << "failed in model_desc->GetOutputName";
    return false;
  }
  // The position goes into the field name, so a bad second entry is reported as
  // output_name_list[1]. An empty list passes and gives an engine with no outputs.
  for (size_t i = 0; i < output_names.size(); ++i) {
    int index = 0;
    const std::string field = "output_name_list[" + std::to_string(i) + "]";
    if (!ReadBlobIndexText("Initialize", field, output_names[i], &index)) {
      HV_LOG_FROM("Initialize", ERROR) << "failed in model_desc->GetOutputName";
      return false;
    }
    output_indices_.push_back(index);
  }
  return true;
}

// An empty fault text means the blob exists in the wanted role. The first fault ends the check,
// and the loader turns it into a failed Initialize.
bool NcnnFaceAttrIe::CheckBlobIndices() {
  const std::string input_fault = NetworkBlobRoleFault(net_, input_index_, NetworkBlobRole::kInput);
  if (!input_fault.empty()) {
    HV_LOGF_FROM("Initialize", ERROR, "invalid input blob index = %d, %s", input_index_,
                 input_fault.c_str());
    return false;
  }
  for (int index : output_indices_) {
    const std::string fault = NetworkBlobRoleFault(net_, index, NetworkBlobRole::kOutput);
    if (!fault.empty()) {
      HV_LOGF_FROM("Initialize", ERROR, "invalid output blob index = %d, %s", index,
                   fault.c_str());
      return false;
    }
  }
  return true;
}

// Can be repeated without harm and also runs on a half-initialised engine. Pointers obtained from
// GetOutputs are dead afterwards. prefer_rgb_ keeps its old value, which no inference sees because
// Initialize reads it anew before setting initialized_.
bool NcnnFaceAttrIe::Finalize() {
  initialized_ = false;
  input_width_ = 0;
  input_height_ = 0;
  thread_count_ = 0;
  input_index_ = 0;
  output_indices_.clear();
  for (ncnn::Mat& output : outputs_) output.release();
  outputs_.clear();
  output_pointers_.clear();
  input_.release();
  net_.clear();
  param_file_.Finalize();
  return true;
}

// items is the caller's warp or rectangle array, passed untyped because it is only tested for
// null. caller carries the public method's name into the log. A null result has already been
// logged.
CpuFrame* NcnnFaceAttrIe::CheckAndGetFrame(const char* caller, Frame** frames, const void* items,
                                           uint32_t count) {
  if (!initialized_) {
    HV_LOG_FROM(caller, ERROR) << "non-inited";
    return nullptr;
  }
  if (count != 1) {
    HV_LOGF_FROM(caller, ERROR, "invalid frame count = %u", count);
    return nullptr;
  }
  if (frames == nullptr || frames[0] == nullptr || items == nullptr) {
    HV_LOG_FROM(caller, ERROR) << "invalid argument, null pointer";
    return nullptr;
  }
  // Only frames held in main memory exist in this engine.
  CpuFrame* frame = dynamic_cast<CpuFrame*>(frames[0]);
  if (frame == nullptr) {
    HV_LOG_FROM(caller, ERROR) << "unsupported frame type";
  }
  return frame;
}

bool NcnnFaceAttrIe::InferenceByWarp(Frame** frames, WarpParameters* warps, uint32_t count) {
  CpuFrame* frame = CheckAndGetFrame(__func__, frames, warps, count);
  if (frame == nullptr) return false;
  // The task captures bare pointers to the caller's frame and warp, which is sound only because
  // RunTask waits for it to end.
  if (!async_helper_->RunTask(
          [this, frame, warps] { return InferenceByWarpInner(frame, warps); })) {
    HV_LOG(ERROR) << "failed in RunTask";
    return false;
  }
  return true;
}

bool NcnnFaceAttrIe::InferenceByWarpInner(CpuFrame* frame, const WarpParameters* warp) {
  if (!frame->WarpNcnnMat(&input_, InputPixelFormat(prefer_rgb_), input_width_, input_height_,
                          warp)) {
    HV_LOG(ERROR) << "failed in frame->WarpNcnnMat";
    HV_LOG(ERROR) << "failed in InferenceByWarpInner";
    return false;
  }
  if (!Inference()) {
    HV_LOG(ERROR) << "failed in Inference";
    HV_LOG(ERROR) << "failed in InferenceByWarpInner";
    return false;
  }
  return true;
}

bool NcnnFaceAttrIe::InferenceByCrop(Frame** frames, CropRect* rects, uint32_t count) {
  CpuFrame* frame = CheckAndGetFrame(__func__, frames, rects, count);
  if (frame == nullptr) return false;
  if (!async_helper_->RunTask(
          [this, frame, rects] { return InferenceByCropInner(frame, rects); })) {
    HV_LOG(ERROR) << "failed in RunTask";
    return false;
  }
  return true;
}

bool NcnnFaceAttrIe::InferenceByCropInner(CpuFrame* frame, const CropRect* rect) {
  if (!frame->CropNcnnMat(&input_, InputPixelFormat(prefer_rgb_), input_width_, input_height_,
                          rect->x, rect->y, rect->w, rect->h)) {
    HV_LOG(ERROR) << "failed in frame->CropNcnnMat";
    // Inside the task __func__ would name the inner method, so the public name is given
    // explicitly.
    HV_LOG_FROM("InferenceByCrop", ERROR) << "failed in InferenceByCrop";
    return false;
  }
  if (!Inference()) {
    HV_LOG(ERROR) << "failed in Inference";
    HV_LOG_FROM("InferenceByCrop", ERROR) << "failed in InferenceByCrop";
    return false;
  }
  return true;
}

bool NcnnFaceAttrIe::InferenceByWarpAndCrop(Frame** frames, CropRect* rects, WarpParameters* warps,
                                            uint32_t warp_width, uint32_t warp_height,
                                            uint32_t count) {
  CpuFrame* frame = CheckAndGetFrame(__func__, frames, rects, count);
  if (frame == nullptr) return false;
  // CheckAndGetFrame has tested the rectangles, its one items argument, so the warps need their
  // own test.
  if (warps == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  const CropRect& rect = rects[0];
  // The size of the input comes from the arguments here, not from input_width_ and input_height_
  // as in the colour paths.
  if (!frame->WarpAndCroppedGrayNcnnMat(&input_, warp_width, warp_height, rect.x, rect.y, rect.w,
                                        rect.h, &warps[0])) {
    HV_LOG(ERROR) << "failed in frame->WarpAndCroppedGrayNcnnMat";
    return false;
  }
  if (!Inference()) {
    HV_LOG(ERROR) << "failed in Inference";
    return false;
  }
  return true;
}

bool NcnnFaceAttrIe::InferenceByWarpAndEclipseNormalize(Frame** frames, WarpParameters* warps,
                                                        uint32_t width, uint32_t height,
                                                        uint32_t count) {
  CpuFrame* frame = CheckAndGetFrame(__func__, frames, warps, count);
  if (frame == nullptr) return false;
  if (!frame->WarpAndEclipseNormalizeGrayNcnnMat(&input_, width, height, &warps[0])) {
    HV_LOG(ERROR) << "failed in frame->WarpAndEclipseNormalizeGrayNcnnMat";
    return false;
  }
  if (!Inference()) {
    HV_LOG(ERROR) << "failed in Inference";
    return false;
  }
  return true;
}

// Expects input_ to be filled. Outputs are replaced one by one, so after a false return the
// pointers may mix this run with an earlier one and must not be used.
bool NcnnFaceAttrIe::Inference() {
  ncnn::Extractor ex = net_.create_extractor();
  // Light mode lets ncnn free intermediate blobs as soon as they are consumed, which keeps peak
  // memory down.
  ex.set_light_mode(true);
  if (ex.input(input_index_, input_) != 0) {
    HV_LOG(ERROR) << "failed in ex.input";
    return false;
  }
  for (size_t i = 0; i < output_indices_.size(); ++i) {
    ncnn::Mat& output = outputs_[i];
    if (ex.extract(output_indices_[i], output) != 0) {
      HV_LOGF(ERROR, "failed in ex.extract for output for idx = %u", static_cast<uint32_t>(i));
      return false;
    }
    // Channels of a 3-D blob are padded apart; callers read every output as one run of floats.
    const size_t length = static_cast<size_t>(output.w) * output.h * output.d;
    // ncnn aligns each channel to 16 bytes: a blob of w 7, h 7, c 2 has length 49 but cstep 52,
    // leaving three stray floats between channels. The reshape copies it into one row of 98.
    // Without a gap the blob is used as it is.
    if (output.dims >= 3 && output.c > 1 && output.cstep != length) {
      output = output.reshape(static_cast<int>(length * output.c));
    }
    output_pointers_[i] = static_cast<float*>(output.data);
  }
  return true;
}

// Lengths count floats, not bytes. After Initialize but before a run, each output reports 0; after
// Finalize the list is empty. Flattening in Inference does not change the product.
std::vector<uint32_t> NcnnFaceAttrIe::GetOutputLengths() {
  std::vector<uint32_t> lengths;
  for (const ncnn::Mat& output : outputs_) {
    lengths.push_back(
        output.empty() ? 0 : static_cast<uint32_t>(output.w * output.h * output.d * output.c));
  }
  return lengths;
}

// Finds the output lengths by running a blank image of the model's face size with the given number
// of channels. This overwrites input_ and the results of the previous inference. On failure
// *lengths is left untouched.
bool NcnnFaceAttrIe::ProbeOutputLengths(uint32_t channels, std::vector<uint32_t>* lengths) {
  if (!initialized_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  const bool ran = async_helper_->RunTask([this, channels] {
    input_.create(static_cast<int>(input_width_), static_cast<int>(input_height_),
                  static_cast<int>(channels));
    // Catches a failed allocation as well as a zero dimension, such as channels being 0.
    if (input_.empty()) return false;
    input_.fill(0.0f);
    return Inference();
  });
  if (!ran) {
    HV_LOG(ERROR) << "failed in RunTask";
    return false;
  }
  *lengths = GetOutputLengths();
  return true;
}

}  // namespace HVF
