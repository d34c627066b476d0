/*
 * Runs a three-stride face network through ncnn on one crop of a frame and answers for its score
 * and regression maps. Initialize copies blob names, channel counts and anchor strides out of the
 * description, checks them against each other and loads the network. Predict crops the frame and
 * has Infer leave the output maps and their sizes in members, which the result getters then read,
 * so the order is Initialize, Predict, getters, and a new Predict replaces the earlier results.
 * The feature sizes act as the gate: Infer zeroes them at the start and sets a stride's size once
 * its maps have passed the shape check.
 */
#include "ondra/face_detector/ssdlite/ncnn/ncnn_ssdlite_ie.h"

#include "hv_utility/logging/debug_log_string.h"
#include "hv_utility/logging/log_from.h"
#include "hv_utility/logging/log_message.h"
#include "ondra/api/frame_records.h"
#include "ondra/face_detector/face_box_detector_steps.h"
#include "ondra/face_detector/ssdlite/ssdlite_model_descriptor.h"
#include "ondra/frame_pool/cpu/cpu_frame.h"
#include "ondra/inference_engine/inference_engine_helper.h"
#include "ondra/inference_engine/ncnn_async_helper.h"
#include "ondra/inference_engine/ncnn_model_files.h"
#include "ondra/inference_engine/shared_ncnn_async_helper.h"

namespace HVF {

namespace {

constexpr char kSsdliteWeightFileName[] = "sdl.w";
constexpr char kSsdliteParamFileName[] = "sdl.g";
// While the engine is initialised, the per-stride vectors have this length and are indexed 0 to 2.
constexpr uint32_t kSsdliteStrideCount = 3;

// The getters index a channel as a plain float array. An elempack above 1 would mean that ncnn has
// interleaved several channels, and another elemsize, such as 2 for half floats, would be misread.
bool IsSsdliteFloatMap(const ncnn::Mat& map) {
  return !map.empty() && map.elemsize == sizeof(float) && map.elempack == 1;
}

}  // namespace

// Each acquire here is matched by one release in the destructor.
NcnnSSDLiteIe::NcnnSSDLiteIe() : async_helper_(AcquireSharedNcnnAsyncHelper()) {}

// The maps and the network go first and the shared helper is released last, so this object holds
// no ncnn data once it has given up its share.
NcnnSSDLiteIe::~NcnnSSDLiteIe() {
  Finalize();
  net_.clear();
  ReleaseSharedNcnnAsyncHelper();
}

std::string NcnnSSDLiteIe::GetIeFolderName() { return InferenceEngineHelper::kNcnnFolderName; }

bool NcnnSSDLiteIe::Initialize(const std::string& folder, const HVFDetectorConfig* config,
                               uint32_t input_width, uint32_t input_height,
                               SSDLiteModelDescriptor* description) {
  // Comes before the argument check, so even a call with a null pointer unloads the previous
  // model. Every failure below leaves inited_ false, and whatever was half filled is cleared by
  // the next Finalize.
  Finalize();
  if (config == nullptr || description == nullptr) {
    HV_LOG(ERROR) << "invalid argument, null pointer";
    return false;
  }
  thread_count_ = ResolveNcnnThreadCount(config->threadCount);
  input_width_ = input_width;
  input_height_ = input_height;
  // The vectors need their size before ReadDescription, which passes the addresses of elements 0
  // to 2 to the description's getters. anchor_strides_ is not sized here because
  // CheckAnchorAgreement does that.
  reg_names_.assign(kSsdliteStrideCount, "");
  cls_names_.assign(kSsdliteStrideCount, "");
  reg_indices_.assign(kSsdliteStrideCount, 0);
  cls_indices_.assign(kSsdliteStrideCount, 0);
  reg_outputs_.assign(kSsdliteStrideCount, ncnn::Mat());
  cls_outputs_.assign(kSsdliteStrideCount, ncnn::Mat());
  reg_channels_.assign(kSsdliteStrideCount, 0);
  cls_channels_.assign(kSsdliteStrideCount, 0);
  feature_widths_.assign(kSsdliteStrideCount, 0);
  feature_heights_.assign(kSsdliteStrideCount, 0);
  if (!ReadDescription(description)) return false;
  // The runtime reads its options while it builds the layers, so they are set first.
  net_.opt.num_threads = thread_count_;
  // Light mode lets ncnn recycle intermediate blobs as soon as later layers have used them, which
  // lowers the peak memory of a run.
  net_.opt.lightmode = true;
  // The index check is handed over as a callback because it examines the blobs of net_, and
  // Finalize has just emptied that network.
  if (!LoadScrambledNetwork(__func__, folder, kSsdliteParamFileName, kSsdliteWeightFileName,
                            &param_file_, &net_, [this] { return CheckBlobIndices(); })) {
    return false;
  }
  inited_ = true;
  return true;
}

// The steps build on each other: the blob lookups need the names, and the anchor check compares
// against the channel counts. Failures are logged as "Initialize", the call the user made.
bool NcnnSSDLiteIe::ReadDescription(SSDLiteModelDescriptor* description) {
  if (!description->GetNetInOutName(&input_name_, &reg_names_[0], &reg_names_[1], &reg_names_[2],
                                    &cls_names_[0], &cls_names_[1], &cls_names_[2])) {
    HV_LOG_FROM("Initialize", ERROR) << "failed in model_desc->GetNetInOutName";
    return RefuseBlobField("Initialize", "SDL", "a blob name is missing or no text");
  }
  if (!description->GetNetOutChannel(&reg_channels_[0], &reg_channels_[1], &reg_channels_[2],
                                     &cls_channels_[0], &cls_channels_[1], &cls_channels_[2])) {
    HV_LOG_FROM("Initialize", ERROR) << "failed in model_desc->GetNetOutChannel";
    return false;
  }
  if (!CheckAnchorAgreement(description)) return false;
  if (!LookUpDescribedBlob(description, "input", input_name_, &input_index_,
                           "failed in GetNameToID for input")) {
    return false;
  }
  // The keys follow from 16 << i: index 0 looks up "reg_16" and "cls_16", index 1 the "_32" pair
  // and index 2 the "_64" pair. The suffix only selects the key; the stride used for the map sizes
  // is the one in anchor_strides_.
  for (uint32_t i = 0; i < kSsdliteStrideCount; ++i) {
    // Stride index 0 is the description's "_16" pair.
    const std::string suffix = std::to_string(16u << i);
    const std::string index = std::to_string(i);
    if (!LookUpDescribedBlob(description, "reg_" + suffix, reg_names_[i], &reg_indices_[i],
                             "failed in GetNameToID for reg " + index) ||
        !LookUpDescribedBlob(description, "cls_" + suffix, cls_names_[i], &cls_indices_[i],
                             "failed in GetNameToID for cls " + index)) {
      return false;
    }
  }
  return true;
}

// Requires two score channels and four regression channels per anchor, so a stride with 2 anchors
// must declare 4 and 8. The getters depend on this when they compute a channel or an offset from
// an anchor number.
bool NcnnSSDLiteIe::CheckAnchorAgreement(SSDLiteModelDescriptor* description) {
  std::vector<int32_t> counts;
  std::vector<int32_t> strides;
  std::vector<std::vector<int32_t>> sizes;
  if (!description->GetAnchorSettings(kSsdliteStrideCount, &counts, &strides, &sizes)) {
    HV_LOG_FROM("Initialize", ERROR) << "failed in model_desc->GetAchorSetting";
    return false;
  }
  anchor_strides_.assign(kSsdliteStrideCount, 0);
  for (uint32_t i = 0; i < kSsdliteStrideCount; ++i) {
    // Widened to 64 bits so that a negative count cannot match by wrapping: -1 becomes 4294967295,
    // and twice that, 8589934590, is beyond any 32-bit channel count. In 32 bits, 2 * 2147483648
    // would wrap to 0.
    const uint64_t count = static_cast<uint32_t>(counts[i]);
    // A stride of zero or less is refused here because CheckOutputShapes divides by it.
    if (strides[i] <= 0 || cls_channels_[i] != 2 * count || reg_channels_[i] != 4 * count) {
      HV_LOGF_FROM("Initialize", ERROR,
                   "invalid desc for stride %u, anchor_stride = %d, anchor_num = %d, "
                   "cls_nc = %u, reg_nc = %u",
                   i, strides[i], counts[i], cls_channels_[i], reg_channels_[i]);
      return false;
    }
    anchor_strides_[i] = static_cast<uint32_t>(strides[i]);
  }
  return true;
}

// The indices come from the description, not from the network, so this ties the two together at
// load time instead of at the first prediction. An empty fault text means the blob has the wanted
// role.
bool NcnnSSDLiteIe::CheckBlobIndices() {
  const std::string input_fault = NetworkBlobRoleFault(net_, input_index_, NetworkBlobRole::kInput);
  if (!input_fault.empty()) {
    HV_LOGF_FROM("Initialize", ERROR, "invalid input blob index = %u, %s", input_index_,
                 input_fault.c_str());
    return false;
  }
  for (uint32_t i = 0; i < kSsdliteStrideCount; ++i) {
    std::string fault = NetworkBlobRoleFault(net_, reg_indices_[i], NetworkBlobRole::kOutput);
    // The score blob is examined only when the regression blob passed, so the message carries the
    // first fault found for the stride.
    if (fault.empty()) fault = NetworkBlobRoleFault(net_, cls_indices_[i], NetworkBlobRole::kOutput);
    if (!fault.empty()) {
      HV_LOGF_FROM("Initialize", ERROR,
                   "invalid output blob index for stride %u, reg = %u, cls = %u, %s", i,
                   reg_indices_[i], cls_indices_[i], fault.c_str());
      return false;
    }
  }
  return true;
}

// Works from any state, including a new object and an Initialize that stopped halfway, which is
// why both the destructor and Initialize call it unconditionally.
bool NcnnSSDLiteIe::Finalize() {
  inited_ = false;
  thread_count_ = 0;
  input_width_ = 0;
  input_height_ = 0;
  input_index_ = 0;
  input_name_.clear();
  reg_names_.clear();
  cls_names_.clear();
  reg_indices_.clear();
  cls_indices_.clear();
  reg_outputs_.clear();
  cls_outputs_.clear();
  reg_channels_.clear();
  cls_channels_.clear();
  anchor_strides_.clear();
  feature_widths_.clear();
  feature_heights_.clear();
  // The network is cleared before the param file it was loaded with, so no loaded network remains
  // when the file object is finalised.
  net_.clear();
  param_file_.Finalize();
  return true;
}

bool NcnnSSDLiteIe::Predict(Frame** frames, const CropRect* rects, uint32_t count) {
  if (!inited_) {
    HV_LOG(ERROR) << "non-initialized";
    return false;
  }
  CpuFrame* frame = PredictRequestFrame(HV_HERE, frames, rects, count);
  if (frame == nullptr) return false;
  // Copied here and captured by value, so the task does not read the caller's array. The frame is
  // captured as a bare pointer and must stay alive while the task runs. Only the first rectangle
  // is used.
  const CropRect rect = rects[0];
  return RunPredictTask(HV_HERE, async_helper_, [this, frame, rect] {
    ncnn::Mat input;
    if (!frame->CropNcnnMat(&input, PIXEL_FORMAT_BGR, input_width_, input_height_, rect.x, rect.y,
                            rect.w, rect.h)) {
      HV_LOG(ERROR) << "failed in frame->CropNcnnMat";
      return false;
    }
    if (!Infer(input)) {
      HV_LOG(ERROR) << "failed in Infer";
      return false;
    }
    return true;
  });
}

bool NcnnSSDLiteIe::Infer(const ncnn::Mat& input) {
  // Wipes the sizes of the previous run first. If stride 1 then fails, stride 0 has its new size
  // while 1 and 2 stay at 0, and CheckPosition refuses to read their old maps.
  for (uint32_t i = 0; i < kSsdliteStrideCount; ++i) {
    feature_widths_[i] = 0;
    feature_heights_[i] = 0;
  }
  // A new extractor for each run, because an extractor keeps the blobs it has computed: later
  // extracts reuse the layers already run, and a reused one would mix two inputs. The extracted
  // maps are reference counted and outlive it.
  ncnn::Extractor ex = net_.create_extractor();
  ex.set_light_mode(true);
  if (ex.input(static_cast<int>(input_index_), input) != 0) {
    HV_LOG(ERROR) << "failed in ex.input";
    return false;
  }
  for (uint32_t i = 0; i < kSsdliteStrideCount; ++i) {
    if (ex.extract(static_cast<int>(cls_indices_[i]), cls_outputs_[i]) != 0) {
      HV_LOGF(ERROR, "failed in ex.extract for cls %u", i);
      return false;
    }
    if (ex.extract(static_cast<int>(reg_indices_[i]), reg_outputs_[i]) != 0) {
      HV_LOGF(ERROR, "failed in ex.extract for reg %u", i);
      return false;
    }
    // The size is published after this check, so a nonzero size tells the getters that both maps
    // of the stride are large enough.
    if (!CheckOutputShapes(i)) return false;
    feature_widths_[i] = static_cast<uint32_t>(reg_outputs_[i].w);
    feature_heights_[i] = static_cast<uint32_t>(reg_outputs_[i].h);
  }
  return true;
}

// Compares the maps with what the input size implies. For a 320 x 320 input, a stride of 16 and 2
// anchors, the regression map must be 8 channels of 20 x 20, and the score map must hold at least
// 20 * 20 * 2 = 800 values per channel. The division rounds down, so an input width of 330 also
// expects 20 columns.
bool NcnnSSDLiteIe::CheckOutputShapes(uint32_t s) const {
  const ncnn::Mat& reg = reg_outputs_[s];
  const ncnn::Mat& cls = cls_outputs_[s];
  const uint32_t width = input_width_ / anchor_strides_[s];
  const uint32_t height = input_height_ / anchor_strides_[s];
  if (!IsSsdliteFloatMap(reg) || reg.dims != 3 ||
      static_cast<uint32_t>(reg.c) != reg_channels_[s] || static_cast<uint32_t>(reg.w) != width ||
      static_cast<uint32_t>(reg.h) != height) {
    HV_LOGF_FROM("Infer", ERROR,
                 "invalid output shape of reg %u, c = %d, w = %d, h = %d, expected %u x %u x %u", s,
                 reg.c, reg.w, reg.h, reg_channels_[s], width, height);
    return false;
  }
  // Channel 1 is read from its start for every position and anchor.
  const uint64_t needed = static_cast<uint64_t>(width) * height * AnchorCount(s);
  // The score map may be shaped in different ways, since a channel is read as one flat run; what
  // counts is the number of values in it. The products are formed in 64 bits so they do not wrap.
  const uint64_t held = static_cast<uint64_t>(cls.w) * cls.h * cls.d;
  if (!IsSsdliteFloatMap(cls) || cls.c < 2 || held < needed) {
    HV_LOGF_FROM("Infer", ERROR,
                 "invalid output shape of cls %u, c = %d, values per channel = %llu, "
                 "expected %llu",
                 s, cls.c, static_cast<unsigned long long>(held),
                 static_cast<unsigned long long>(needed));
    return false;
  }
  return true;
}

bool NcnnSSDLiteIe::CheckPosition(const char* caller, uint32_t s, uint32_t anchor, uint32_t column,
                                  uint32_t row) const {
  if (!inited_) {
    HV_LOG_FROM(caller, ERROR) << "non-inited";
    return false;
  }
  // The stride is tested first because the other conditions index by it. Before a successful
  // Predict the sizes are 0, so every column is refused. The arguments are unsigned and need no
  // lower bound.
  if (s >= feature_widths_.size() || anchor >= AnchorCount(s) || column >= feature_widths_[s] ||
      row >= feature_heights_[s]) {
    HV_LOGF_FROM(caller, ERROR,
                 "invalid position, stride idx = %u, anchor = %u, column = %u, row = %u", s, anchor,
                 column, row);
    return false;
  }
  return true;
}

bool NcnnSSDLiteIe::GetFeatureSize(uint32_t stride_index, uint32_t* width, uint32_t* height) {
  return ReadStrideFeatureSize(HV_HERE, inited_, feature_widths_, feature_heights_, stride_index,
                               width, height);
}

bool NcnnSSDLiteIe::GetClsResult(uint32_t stride_index, uint32_t anchor, uint32_t, uint32_t column,
                                 uint32_t row, float* score) {
  if (!CheckPosition(__func__, stride_index, anchor, column, row)) return false;
  // Within a channel the anchor varies fastest, then the column, then the row. With a width of 20
  // and 2 anchors, row 1, column 3, anchor 1 gives (1 * 20 + 3) * 2 + 1 = 47. The unnamed image
  // index is ignored, as the results of a single crop are held.
  const uint64_t offset = (static_cast<uint64_t>(row) * feature_widths_[stride_index] + column) *
                              AnchorCount(stride_index) +
                          anchor;
  *score = cls_outputs_[stride_index].channel(1)[offset];
  return true;
}

// Walks channel 1 in the layout GetClsResult computes, with one running pointer. The caller's four
// arrays must have room for each position and anchor, 800 entries for a 20 x 20 map with 2
// anchors, because *count is not checked against a capacity.
bool NcnnSSDLiteIe::GetAllPositiveClsForResult(uint32_t, uint32_t stride_index, uint32_t* columns,
                                               uint32_t* rows, uint32_t* anchors, float* scores,
                                               uint32_t* count, float threshold) {
  if (!inited_) {
    HV_LOG(ERROR) << "non-inited";
    return false;
  }
  if (stride_index >= feature_widths_.size()) {
    HV_LOGF(ERROR, "invalid stride idx = %u", stride_index);
    return false;
  }
  *count = 0;
  const uint32_t anchor_count = AnchorCount(stride_index);
  const uint32_t width = feature_widths_[stride_index];
  const uint32_t height = feature_heights_[stride_index];
  // A stride without results succeeds with a count of 0, where GetClsResult would fail, and its
  // map is not touched.
  if (width == 0 || height == 0) return true;
  const float* value = cls_outputs_[stride_index].channel(1);
  for (uint32_t row = 0; row < height; ++row) {
    for (uint32_t column = 0; column < width; ++column) {
      // The pointer advances in the loop header, so the continue below still moves it on together
      // with the anchor.
      for (uint32_t anchor = 0; anchor < anchor_count; ++anchor, ++value) {
        // A score equal to the threshold is skipped. Written as a negation so that a NaN, which
        // compares false, is skipped too.
        if (!(threshold < *value)) continue;
        columns[*count] = column;
        rows[*count] = row;
        anchors[*count] = anchor;
        scores[*count] = *value;
        ++*count;
      }
    }
  }
  return true;
}

bool NcnnSSDLiteIe::GetRegResult(uint32_t stride_index, uint32_t anchor, uint32_t, uint32_t column,
                                 uint32_t row, float out[4]) {
  if (!CheckPosition(__func__, stride_index, anchor, column, row)) return false;
  const ncnn::Mat& reg = reg_outputs_[stride_index];
  const uint32_t width = feature_widths_[stride_index];
  for (int j = 0; j < 4; ++j) {
    // Each of the four values has a channel of its own: anchor 1 uses channels 4 to 7, and row 1,
    // column 3 at width 20 is element 23 in each. channel() is asked for each one because ncnn may
    // pad channels, so they need not follow each other directly in memory.
    out[j] = reg.channel(static_cast<int>(anchor) * 4 + j)[row * width + column];
  }
  return true;
}

}  // namespace HVF
