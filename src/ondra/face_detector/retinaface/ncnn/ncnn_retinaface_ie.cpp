/*
 * Runs a face box network on ncnn, one crop per call, and hands its raw scores and box deltas to a
 * detector cell by cell. Initialize resolves blob names to indices, loads the network and checks
 * the indices against it. Predict passes the crop to the shared inference thread, where
 * PredictInner fills the output maps and then the feature sizes. The Get methods read those maps
 * afterwards, so a successful Predict has to come first, and the next Predict or Finalize replaces
 * what they read.
 */
#include "ondra/face_detector/retinaface/ncnn/ncnn_retinaface_ie.h"

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame_records.h"
#include "ondra/face_detector/face_box_detector_steps.h"
#include "ondra/face_detector/retinaface/retinaface_model_descriptor.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/inference_engine/ncnn_async_helper.h"
#include "ondra/inference_engine/ncnn_model_files.h"
#include "ondra/inference_engine/shared_ncnn_async_helper.h"

namespace HVF {

namespace {

constexpr char kRetinafaceWeightFileName[] = "mnet.w";
constexpr char kRetinafaceParamFileName[] = "mnet.g";
constexpr uint32_t kRetinafaceStrideCount = 3;
constexpr int kRetinafaceScoreChannels = 4;       // background and face score of two anchors
constexpr int kRetinafaceRegressionChannels = 8;  // dx, dy, dw, dh of two anchors
constexpr uint32_t kRetinafaceAnchorCount = 2;

// A float map with the planar layout the readers index.
bool IsRetinafaceMap(const ncnn::Mat& map, int channels) {
  // ncnn can pack several channels into one element or store types narrower than float. The
  // readers index rows as plain floats, so elempack has to be 1 and elemsize 4 bytes, or they
  // would pick up the wrong values.
  return !map.empty() && map.dims == 3 && map.elemsize == sizeof(float) && map.elempack == 1 &&
         map.c == channels && map.w > 0 && map.h > 0;
}

}  // namespace

// Takes a hold on the shared helper that the destructor gives back, so initialising the engine
// again does not touch it.
NcnnRetinafaceIe::NcnnRetinafaceIe() : async_helper_(AcquireSharedNcnnAsyncHelper()) {}

NcnnRetinafaceIe::~NcnnRetinafaceIe() {
  // The network and its buffers go first, while the helper is still held.
  Finalize();
  ReleaseSharedNcnnAsyncHelper();
}

std::string NcnnRetinafaceIe::GetIeFolderName() { return InferenceEngineHelper::kNcnnFolderName; }

bool NcnnRetinafaceIe::Initialize(const std::string& folder, const HVFDetectorConfig* config,
                                  uint32_t input_width, uint32_t input_height,
                                  RetinafaceModelDescriptor* description) {
  // Drops the previous network and clears inited_, so a call that fails further down leaves an
  // engine that Predict refuses, not one still running the old model.
  Finalize();
  if (config == nullptr || description == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  thread_count_ = ResolveNcnnThreadCount(config->threadCount);
  input_width_ = input_width;
  input_height_ = input_height;
  // Sized here because PredictInner and the readers index these vectors by stride. Zero sizes make
  // CheckCell refuse each cell until a run has filled them in.
  feature_widths_.assign(kRetinafaceStrideCount, 0);
  feature_heights_.assign(kRetinafaceStrideCount, 0);
  reg_names_.assign(kRetinafaceStrideCount, "");
  conf_names_.assign(kRetinafaceStrideCount, "");
  landmark_names_.assign(kRetinafaceStrideCount, "");
  reg_indices_.assign(kRetinafaceStrideCount, 0);
  conf_indices_.assign(kRetinafaceStrideCount, 0);
  landmark_indices_.assign(kRetinafaceStrideCount, 0);
  reg_outputs_.assign(kRetinafaceStrideCount, ncnn::Mat());
  conf_outputs_.assign(kRetinafaceStrideCount, ncnn::Mat());
  landmark_outputs_.assign(kRetinafaceStrideCount, ncnn::Mat());
  // Stride index 0 is stride 8; the description lists stride 32 first.
  if (!description->GetNetInOutName(&input_name_, &reg_names_[2], &conf_names_[2],
                                    &landmark_names_[2], &reg_names_[1], &conf_names_[1],
                                    &landmark_names_[1], &reg_names_[0], &conf_names_[0],
                                    &landmark_names_[0])) {
    HV_LOG(ERROR) << "failed in model_desc->GetNetInOutName";
    return RefuseBlobField(__func__, "RF", "a blob name is missing or no text");
  }
  // Needs just the names and the description, so a description without the wanted ids is refused
  // before the network is loaded.
  if (!LookUpBlobIndices(description)) return false;
  // The runtime reads its options while it builds the layers, so they are set first.
  net_.opt.num_threads = thread_count_;
  // Light mode lets ncnn free an intermediate blob once the layers that use it have run, which
  // lowers peak memory.
  net_.opt.lightmode = true;
  // The index check is handed over as a callback because it inspects net_, which Finalize has
  // emptied and which has no blobs to check until the loader has filled it.
  if (!LoadScrambledNetwork(__func__, folder, kRetinafaceParamFileName, kRetinafaceWeightFileName,
                            &param_file_, &net_, [this] { return CheckBlobIndices(); })) {
    return false;
  }
  inited_ = true;
  return true;
}

bool NcnnRetinafaceIe::LookUpBlobIndices(RetinafaceModelDescriptor* description) {
  if (!LookUpDescribedBlob(description, "input", input_name_, &input_index_,
                           "failed in GetNameToID for input ")) {
    return false;
  }
  // For i = 1 the description is asked about "reg_16", "conf_16" and "landmark_16", while a
  // failure is logged with index 1. The landmark blob must resolve too, although its output is not
  // extracted later.
  for (uint32_t i = 0; i < kRetinafaceStrideCount; ++i) {
    // Stride index 0 is the description's stride 8.
    const std::string stride = std::to_string(8u << i);
    const std::string index = std::to_string(i);
    if (!LookUpDescribedBlob(description, "reg_" + stride, reg_names_[i], &reg_indices_[i],
                             "failed in GetNameToID for reg " + index) ||
        !LookUpDescribedBlob(description, "conf_" + stride, conf_names_[i], &conf_indices_[i],
                             "failed in GetNameToID for cls " + index) ||
        !LookUpDescribedBlob(description, "landmark_" + stride, landmark_names_[i],
                             &landmark_indices_[i], "failed in GetNameToID for landmark " + index)) {
      return false;
    }
  }
  return true;
}

// The indices come from the description and the blobs from the network, so the two can disagree. A
// fault is returned as text, and an empty text means the blob has the wanted role. Messages carry
// the name Initialize because this runs as part of its load step.
bool NcnnRetinafaceIe::CheckBlobIndices() {
  const std::string input_fault = NetworkBlobRoleFault(net_, input_index_, NetworkBlobRole::kInput);
  if (!input_fault.empty()) {
    HV_LOGF_FROM("Initialize", ERROR, "invalid input blob index = %d, %s", input_index_,
                 input_fault.c_str());
    return false;
  }
  // Landmark outputs are never run, so only the blobs that are bound are checked.
  for (uint32_t i = 0; i < kRetinafaceStrideCount; ++i) {
    std::string fault = NetworkBlobRoleFault(net_, reg_indices_[i], NetworkBlobRole::kOutput);
    // The conf blob is looked at only when the reg blob passed, so the log shows the first fault
    // of the stride.
    if (fault.empty()) fault = NetworkBlobRoleFault(net_, conf_indices_[i], NetworkBlobRole::kOutput);
    if (!fault.empty()) {
      HV_LOGF_FROM("Initialize", ERROR,
                   "invalid output blob index for stride %u, reg = %d, cls = %d, %s", i,
                   reg_indices_[i], conf_indices_[i], fault.c_str());
      return false;
    }
  }
  return true;
}

// Also runs from Initialize and the destructor, so it has to cope with an engine that holds
// nothing; the loops then walk empty vectors.
bool NcnnRetinafaceIe::Finalize() {
  inited_ = false;
  for (ncnn::Mat& output : reg_outputs_) output.release();
  for (ncnn::Mat& output : conf_outputs_) output.release();
  for (ncnn::Mat& output : landmark_outputs_) output.release();
  input_.release();
  net_.clear();
  param_file_.Finalize();
  thread_count_ = 0;
  input_width_ = 0;
  input_height_ = 0;
  input_name_.clear();
  input_index_ = 0;
  feature_widths_.clear();
  feature_heights_.clear();
  reg_names_.clear();
  conf_names_.clear();
  landmark_names_.clear();
  reg_indices_.clear();
  conf_indices_.clear();
  landmark_indices_.clear();
  reg_outputs_.clear();
  conf_outputs_.clear();
  landmark_outputs_.clear();
  return true;
}

bool NcnnRetinafaceIe::Predict(Frame** frames, const CropRect* rects, uint32_t count) {
  if (!inited_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  CpuFrame* frame = PredictRequestFrame(HV_HERE, frames, rects, count);
  if (frame == nullptr) return false;
  // One rectangle is enough for a batch size of 1. The task gets its own copy of it but a plain
  // pointer to the frame, so the frame has to outlive the task.
  const CropRect rect = rects[0];
  return RunPredictTask(HV_HERE, async_helper_, [this, frame, rect] {
    if (!PredictInner(frame, rect)) {
      HV_LOG(ERROR) << "failed in PredictInner";
      return false;
    }
    return true;
  });
}

bool NcnnRetinafaceIe::PredictInner(CpuFrame* frame, const CropRect& rect) {
  // Forget the sizes of the previous run first. If this run fails part way, the strides it did not
  // reach stay at zero and CheckCell refuses their cells, so old outputs are not read as new ones.
  for (uint32_t i = 0; i < kRetinafaceStrideCount; ++i) {
    feature_widths_[i] = 0;
    feature_heights_[i] = 0;
  }
  // An extractor keeps the blobs of one inference, so each crop needs a fresh one.
  ncnn::Extractor ex = net_.create_extractor();
  ex.set_light_mode(true);
  if (!frame->CropNcnnMat(&input_, PIXEL_FORMAT_RGB, input_width_, input_height_, rect.x, rect.y,
                          rect.w, rect.h)) {
    HV_LOG(ERROR) << "failed in frame->CropNcnnMat";
    return false;
  }
  if (ex.input(input_index_, input_) != 0) {
    HV_LOG(ERROR) << "failed in ex.input";
    return false;
  }
  // ncnn computes on demand: extract runs the layers its blob depends on and reuses what this
  // extractor has already computed. The landmark blobs are not asked for, so layers that feed
  // nothing else do not run.
  for (uint32_t i = 0; i < kRetinafaceStrideCount; ++i) {
    if (ex.extract(conf_indices_[i], conf_outputs_[i]) != 0) {
      HV_LOGF(ERROR, "failed in ex.extract for cls %u", i);
      return false;
    }
    if (ex.extract(reg_indices_[i], reg_outputs_[i]) != 0) {
      HV_LOGF(ERROR, "failed in ex.extract for reg %u", i);
      return false;
    }
    // The sizes are published only after the shape check. It has shown that reg and conf have
    // equal width and height, so the size of conf serves as the bound for both.
    if (!CheckOutputShapes(i)) return false;
    feature_widths_[i] = static_cast<uint32_t>(conf_outputs_[i].w);
    feature_heights_[i] = static_cast<uint32_t>(conf_outputs_[i].h);
  }
  return true;
}

// Both maps must cover the same cells, since the readers use one position for both. A conf map of
// 80 x 60 with 4 channels, for example, is accepted only with a reg map of 80 x 60 with 8
// channels.
bool NcnnRetinafaceIe::CheckOutputShapes(uint32_t s) const {
  const ncnn::Mat& conf = conf_outputs_[s];
  const ncnn::Mat& reg = reg_outputs_[s];
  if (!IsRetinafaceMap(conf, kRetinafaceScoreChannels)) {
    HV_LOGF_FROM("PredictInner", ERROR,
                 "invalid output shape of cls %u, dims = %d, c = %d, w = %d, h = %d", s, conf.dims,
                 conf.c, conf.w, conf.h);
    return false;
  }
  if (!IsRetinafaceMap(reg, kRetinafaceRegressionChannels) || reg.w != conf.w || reg.h != conf.h) {
    HV_LOGF_FROM("PredictInner", ERROR,
                 "invalid output shape of reg %u, dims = %d, c = %d, w = %d, h = %d", s, reg.dims,
                 reg.c, reg.w, reg.h);
    return false;
  }
  return true;
}

bool NcnnRetinafaceIe::CheckCell(const char* caller, uint32_t s, uint32_t x, uint32_t y) const {
  if (!inited_) {
    HV_LOG_FROM(caller, ERROR) << "non-inited";
    return false;
  }
  // The stride test comes first because it guards the vector lookups after it. With a stored width
  // of 0 even x = 0 is refused, which covers calls before the first run and after a failed one.
  if (s >= feature_widths_.size() || x >= feature_widths_[s] || y >= feature_heights_[s]) {
    HV_LOGF_FROM(caller, ERROR, "invalid position, stride idx = %u, x = %u, y = %u", s, x, y);
    return false;
  }
  return true;
}

bool NcnnRetinafaceIe::GetFeatureSize(uint32_t stride_index, uint32_t* width, uint32_t* height) {
  return ReadStrideFeatureSize(HV_HERE, inited_, feature_widths_, feature_heights_, stride_index,
                               width, height);
}

// The image index is ignored because a run holds a single image. Channels 0 and 1 are the
// background scores of the two anchors, channels 2 and 3 their face scores.
bool NcnnRetinafaceIe::GetConfResult(uint32_t stride_index, uint32_t channel, uint32_t, uint32_t x,
                                     uint32_t y, float* score) {
  if (!CheckCell(__func__, stride_index, x, y)) return false;
  if (channel >= static_cast<uint32_t>(kRetinafaceScoreChannels)) {
    HV_LOGF(ERROR, "invalid channel = %u", channel);
    return false;
  }
  // ncnn may pad the end of each channel for alignment, so the plane is found with channel() and
  // not by multiplying width and height.
  const ncnn::Mat& conf = conf_outputs_[stride_index];
  *score = conf.channel(static_cast<int>(channel)).row(static_cast<int>(y))[x];
  return true;
}

bool NcnnRetinafaceIe::GetRegResult(uint32_t stride_index, uint32_t anchor, uint32_t, uint32_t x,
                                    uint32_t y, float out[4]) {
  if (!CheckCell(__func__, stride_index, x, y)) return false;
  if (anchor >= kRetinafaceAnchorCount) {
    HV_LOGF(ERROR, "invalid anchor = %u", anchor);
    return false;
  }
  const ncnn::Mat& reg = reg_outputs_[stride_index];
  // Each anchor owns four neighbouring channels: anchor 0 reads 0 to 3 and anchor 1 reads 4 to 7,
  // in the order dx, dy, dw, dh.
  for (int j = 0; j < 4; ++j) {
    out[j] = reg.channel(static_cast<int>(anchor) * 4 + j).row(static_cast<int>(y))[x];
  }
  return true;
}

bool NcnnRetinafaceIe::GetLandmarkResult(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, float*) {
  HV_LOG(ERROR) << "landmark outputs are not run";
  return false;
}

// The pointer refers to memory held by conf_outputs_, so it must not be kept across the next
// Predict or Finalize. It is null between Initialize and the first run. Planes may lie further
// apart than width times height.
const float* NcnnRetinafaceIe::GetConfOutputPerStride(uint32_t stride_index) {
  if (!inited_) {
    HV_LOG(ERROR) << "non-inited";
    return nullptr;
  }
  if (stride_index >= conf_outputs_.size()) {
    HV_LOGF(ERROR, "invalid stride idx = %u", stride_index);
    return nullptr;
  }
  return static_cast<const float*>(conf_outputs_[stride_index].data);
}

// Follows the rules of GetConfOutputPerStride, with eight planes instead of four.
const float* NcnnRetinafaceIe::GetRegOutputPerStride(uint32_t stride_index) {
  if (!inited_) {
    HV_LOG(ERROR) << "non-inited";
    return nullptr;
  }
  if (stride_index >= reg_outputs_.size()) {
    HV_LOGF(ERROR, "invalid stride idx = %u", stride_index);
    return nullptr;
  }
  return static_cast<const float*>(reg_outputs_[stride_index].data);
}

}  // namespace HVF
