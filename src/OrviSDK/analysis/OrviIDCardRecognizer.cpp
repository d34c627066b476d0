// The ID-card recognizer's life cycle, card models, properties and Detect with the card
// straightening it shares with Scan. The forgery check and the OCR scan have files of their own.
#include "OrviIDCardRecognizer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "2das/Orvi2DASContract.h"
#include "IDCardTiming.h"
#include "LogMessage.h"
#include "OrviImage.h"
#include "OrviSDK/FR_FaceFeature.h"
#include "hv_utility/file/dir_utils.h"
#include "hv_utility/file/fd_file.h"
#include "hv_utility/file/path.h"

namespace {

namespace fu = hv_utility::fileutils;

constexpr uint32_t kIDCardConfigMinSize = 64;
// Checked when the caller hands Detect a feature record; a smaller one is refused with -7 before
// any image work starts.
constexpr uint32_t kIDCardFeatureMinSize = 8208;
// The single-precision 0.2 as a double, so that a plug-in's confidence of exactly 0.2 is no card.
constexpr double kIDCardMinFrameConfidence = static_cast<double>(0.2f);
// A share of the image's width and height. On a 1920 by 1080 image a corner may lie up to 19
// pixels outside sideways and 10 up or down, since CheckFrameFBox truncates 19.2 and 10.8.
constexpr double kIDCardCornerTolerance = 0.01;
// The straightened card is at most this many times the input's longer side.
constexpr int32_t kIDCardMaxCardScale = 4;

// Ties a card model's name to its number here, its model type in the OCR engine and the OCR type
// of each side. Two equal OCR types mean that the side makes no difference.
struct IDCardModelRow {
  const char* name;
  int32_t model;
  int32_t ocrModelType;
  int32_t ocrTypeFront;
  int32_t ocrTypeBack;
};

// The first row is also the fallback of ToOCRType for an unknown model, so its place matters.
// ToCardModelString does not read this table: a new row needs a branch there too, or its number
// turns into "TW_ID".
constexpr IDCardModelRow kIDCardModels[] = {
    {"TW_ID", OrviIDCardRecognizer::kTwId, Varnel::kTwIdModel, 0, 1},
    {"TW_HEALTH_ID", OrviIDCardRecognizer::kTwHealthId, Varnel::kTwHealthModel, 2, 2},
    {"TW_ARC_ID", OrviIDCardRecognizer::kTwArcId, Varnel::kTwArcModel, 5, 5},
};

const IDCardModelRow* IDCardModelRowOf(int32_t model) {
  for (const IDCardModelRow& row : kIDCardModels) {
    if (row.model == model) return &row;
  }
  return nullptr;
}

bool IDCardKeyIs(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

// The record borrows the pixels of `image` and must not outlive them. The stride is taken from the
// matrix rather than computed from the width, so padded rows are described correctly.
FR_Image IDCardDescribe(const cv::Mat& image, uint32_t pixelFormat) {
  FR_Image record{};
  record.size = sizeof(FR_Image);
  record.data = image.data;
  record.width = static_cast<uint32_t>(image.cols);
  record.height = static_cast<uint32_t>(image.rows);
  record.stride = static_cast<uint32_t>(image.step[0]);
  record.channels = static_cast<uint32_t>(image.channels());
  record.pixelFormat = pixelFormat;
  return record;
}

// Holds an identity dump: the folder `name` in the folder `parent`, made (or tightened) for the
// owner alone and never reached through a link. A folder that was there is used only when it is
// the effective user's own, root included: another user who made it could open it up again, or
// plant links in it, whatever mode it is given now. It is checked and tightened through the
// descriptor it was opened with, and the folders below it are reached through that descriptor
// too, so what is checked is what changes, whatever is renamed into its path meanwhile. Not valid
// when that fails.
hv_utility::FdFile IDCardOwnerOnlyFolder(int parent, const char* name) {
  // A folder that exists already is no failure here, as the checks below decide whether it may be
  // used. When `parent` is not a valid descriptor the relative name cannot be resolved and the
  // call fails, so a failure higher up carries down to the folders below.
  if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return hv_utility::FdFile();
  // O_NOFOLLOW refuses a link at the name itself, O_NONBLOCK keeps the open from waiting on
  // something like a pipe, and O_CLOEXEC keeps the descriptor out of programs the process starts.
  hv_utility::FdFile folder(
      ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  // The tests run left to right, so the mode is changed after the owner is known to be right. A
  // folder found with 0755 is tightened to 0700, and a new one that the process's umask left with
  // fewer rights is brought back to 0700.
  if (!folder.IsValid() || ::fstat(folder.fd(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid() ||
      ((status.st_mode & 0777) != 0700 && ::fchmod(folder.fd(), 0700) != 0)) {
    return hv_utility::FdFile();
  }
  return folder;
}

// The path of the open folder `folder` through its descriptor, ending in "/": whatever is renamed
// or planted at the folder's name, a path through the descriptor still leads to the folder itself.
// False when the folder is not open or the process's descriptor folder does not lead back to it.
bool IDCardFolderPath(const hv_utility::FdFile& folder, std::string* path) {
  if (!folder.IsValid()) return false;
  *path = "/proc/self/fd/" + std::to_string(folder.fd()) + "/";
  // Both the device and the inode must match, because inode numbers are unique within one file
  // system and not across several.
  struct stat held {};
  struct stat reached {};
  return ::fstat(folder.fd(), &held) == 0 && ::stat(path->c_str(), &reached) == 0 &&
         held.st_dev == reached.st_dev && held.st_ino == reached.st_ino;
}

// The client and the engines never see an exception: memory running out is -2, an image
// operation that fails is -1.
template <class Call>
int32_t IDCardGuarded(Call call) {
  // The order of the handlers matters: std::bad_alloc is a std::exception too, and behind the
  // general handler it would come out as -1 instead of -2.
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const std::exception&) {
    return -1;
  }
}

// An OpenCV operation inside a call that answers codes: 0, -2 when memory runs out, -1 when
// OpenCV refuses it.
template <class Operation>
int32_t IDCardImageOperation(Operation operation) {
  // Unlike IDCardGuarded this catches OpenCV's own exception type, so other exceptions travel on
  // to the guard around the public call.
  try {
    operation();
  } catch (const std::bad_alloc&) {
    return -2;
  } catch (const cv::Exception&) {
    return -1;
  }
  return 0;
}

}  // namespace

// The public calls that can throw go through a guard and an Unguarded twin. The twin's lock is
// released while the exception unwinds, so the mutex is free again by the time the caller gets the
// code.
int32_t OrviIDCardRecognizer::Initialize(const FR_IDCardRecognizerConfig* config) {
  return IDCardGuarded([&] { return InitializeUnguarded(config); });
}

int32_t OrviIDCardRecognizer::SetProperty(const char* key, void* value, void* /*reserved*/) {
  return IDCardGuarded([&] { return SetPropertyUnguarded(key, value); });
}

int32_t OrviIDCardRecognizer::Detect(const FR_IDCardDetectConfig* config, const FR_Image* image,
                                     IOrviRecognizer* recognizer, FR_IDCardDetectResult* result,
                                     FR_FaceFeature* feature, IOrviImage** cardImage) {
  return IDCardGuarded(
      [&] { return DetectUnguarded(config, image, recognizer, result, feature, cardImage); });
}

int32_t OrviIDCardRecognizer::Scan(const FR_IDCardScanConfig* config, const FR_Image* images,
                                   IOrviIDCardScanResult** result, IOrviImage** cardImage) {
  return IDCardGuarded([&] { return ScanUnguarded(config, images, result, cardImage); });
}

// Finalize sets the order of the teardown. Members are destroyed in reverse order of declaration,
// which by itself would close the dump folders while the engines still hold paths through them.
OrviIDCardRecognizer::~OrviIDCardRecognizer() { Finalize(); }

bool OrviIDCardRecognizer::CreateInstance(IOrviIDCardRecognizer** out) {
  return BaseObject::CreateRefCounted<OrviIDCardRecognizer>(out);
}

bool OrviIDCardRecognizer::QueryInterface(const uint32_t& id, void** out) {
  if (id == 1) return HandOut(static_cast<IOrviIDCardRecognizer*>(this), out);
  return RefCountedObject::QueryInterface(id, out);
}

// The match is exact, including case: "TW_ID" gives 3 and "tw_id" gives 0.
int32_t OrviIDCardRecognizer::GetSupportedModelType(const char* name) {
  if (name == nullptr) return kUnknownCard;
  for (const IDCardModelRow& row : kIDCardModels) {
    if (std::strcmp(row.name, name) == 0) return row.model;
  }
  return kUnknownCard;
}

// Numbers without a branch of their own, kUnknownCard among them, come out as "TW_ID", so the
// answer does not prove that the model is known.
const char* OrviIDCardRecognizer::ToCardModelString(int32_t model) {
  if (model == kTwHealthId) return "TW_HEALTH_ID";
  if (model == kTwArcId) return "TW_ARC_ID";
  return "TW_ID";
}

int32_t OrviIDCardRecognizer::ToOCRModelType(int32_t model) {
  const IDCardModelRow* row = IDCardModelRowOf(model);
  return row != nullptr ? row->ocrModelType : -11;
}

// An unknown model is read as the first row. For example, the back of kTwId gives 1 and its front
// 0, while kTwHealthId gives 2 for either side.
int32_t OrviIDCardRecognizer::ToOCRType(int32_t model, uint32_t side) {
  const IDCardModelRow* row = IDCardModelRowOf(model);
  if (row == nullptr) row = &kIDCardModels[0];
  return side == FR_IDCARD_SIDE_BACK ? row->ocrTypeBack : row->ocrTypeFront;
}


// Expects the corners clockwise from the top left and compares each with the two borders it
// belongs to. It edits them in place and stops at the first one too far out, so after false some
// may already have been moved and the set must be discarded.
bool OrviIDCardRecognizer::CheckFrameFBox(int32_t width, int32_t height, double ratio,
                                          OVD_LineInfo* corners, uint32_t count) {
  if (corners == nullptr || count != 4) return false;
  // The margin is rounded down: at a ratio of 0.01 an image less than 100 pixels wide gets a
  // margin of 0, and a corner outside it sideways is refused.
  const int32_t mx = static_cast<int32_t>(width * ratio);
  const int32_t my = static_cast<int32_t>(height * ratio);
  // Pulls a coordinate beyond the low border (0) or the high border (limit) onto it.
  auto fitLow = [](int16_t* value, int32_t margin) {
    if (*value > 0) return true;
    // With a margin of 10, -10 is pulled to 0 and -11 is refused.
    if (std::abs(static_cast<int32_t>(*value)) > margin) return false;
    *value = 0;
    return true;
  };
  auto fitHigh = [](int16_t* value, int32_t limit, int32_t margin) {
    if (*value < limit) return true;
    // The limit itself is already outside, as the last pixel is limit - 1. With a width of 1000
    // and a margin of 10, 1000 to 1009 become 999 and 1010 is refused.
    if (*value >= limit + margin) return false;
    *value = static_cast<int16_t>(limit - 1);
    return true;
  };
  OVD_LineInfo& topLeft = corners[0];
  OVD_LineInfo& topRight = corners[1];
  OVD_LineInfo& bottomRight = corners[2];
  OVD_LineInfo& bottomLeft = corners[3];
  return fitLow(&topLeft.x, mx) && fitLow(&topLeft.y, my) && fitHigh(&topRight.x, width, mx) &&
         fitLow(&topRight.y, my) && fitHigh(&bottomRight.x, width, mx) &&
         fitHigh(&bottomRight.y, height, my) && fitLow(&bottomLeft.x, mx) &&
         fitHigh(&bottomLeft.y, height, my);
}

// ---- set-up ----

int32_t OrviIDCardRecognizer::InitializeUnguarded(const FR_IDCardRecognizerConfig* config) {
  if (config == nullptr) return -4;
  // The size is tested before other fields are read, since a shorter record may not have them.
  if (config->size < kIDCardConfigMinSize) return -7;
  // A configuration refused above leaves a working recognizer as it was. From here on the old
  // engines are gone, and a failure leaves the recognizer without them until an Initialize
  // succeeds.
  Finalize();
  std::lock_guard<std::recursive_mutex> lock(apiMutex_);
  // A null path becomes an empty string, so the test below covers both.
  auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  appBundlePath_ = text(config->appBundlePath);
  appDataPath_ = text(config->appDataPath);
  appCachePath_ = text(config->appCachePath);
  if (appBundlePath_.empty() || appDataPath_.empty() || appCachePath_.empty()) return -9;
  const int32_t model = GetSupportedModelType(config->cardModel);
  if (model == kUnknownCard) {
    ORVI_LOG(ERROR) << "unknown card model";
    return -4;
  }
  cardModel_ = model;
  // The code is not passed on: without a frame detector Initialize goes on, and Detect takes the
  // whole image as the card.
  if ((config->flags & FR_IDCARD_RECOGNIZER_FRAME_DETECTOR) != 0) SetUpFrameDetector();
  // The forgery engines are set up for this one model whatever the flags say. Detect answers -9
  // when the check is asked for with another model.
  if (model == kTwId) {
    if (const int32_t result = SetUpForgery(*config); result != 0) return result;
  }
  if ((config->flags & FR_IDCARD_RECOGNIZER_OCR) != 0) return SetUpOcr();
  return 0;
}

int32_t OrviIDCardRecognizer::SetUpFrameDetector() {
  // Finalize keeps this library loaded, so a later Initialize reuses it and just makes a new
  // detector from it.
  if (!frameDetectorLibrary_ &&
      PluginLibrary::Open(appBundlePath_.c_str(), "./libHVFDetector.so",
                          PluginLibrary::Binding::kLazy, &frameDetectorLibrary_) != 0) {
    return -51;
  }
  auto factory = reinterpret_cast<OVDFactory>(frameDetectorLibrary_->Symbol("OVDCreateInstance"));
  if (factory == nullptr) return -51;
  IOVDFrameDetector* made = nullptr;
  if (factory(1, &made) < 0 || made == nullptr) return -51;
  // The detector is kept once it has started. The member then holds a reference of its own, and
  // Release gives back the one that came from the factory; after a failed start that Release lets
  // go of the detector.
  const OVD_InitConfig init{sizeof(OVD_InitConfig)};
  const bool started = made->Initialize(&init) >= 0;
  if (started) frameDetector_ = made;
  made->Release();
  return started ? 0 : -51;
}


// Works just as well with nothing set up, which Initialize and the destructor rely on. Properties,
// the last verdict and the last timing survive it.
int32_t OrviIDCardRecognizer::Finalize() {
  std::lock_guard<std::recursive_mutex> lock(apiMutex_);
  frontForgery_.reset();
  backForgery_.reset();
  backForgeryDetectorActive_ = false;
  if (frameDetector_) frameDetector_->Finalize();
  frameDetector_ = nullptr;
  // The engine goes before its library, because the engine's code lives in that library and must
  // still be loaded while it is torn down.
  ocrEngine_.reset();
  ocrLibrary_.reset();
  // The engines that were given paths through them are gone.
  ocrDumpFolder_.reset();
  frontDumpFolder_.reset();
  backDumpFolder_.reset();
  return 0;
}

// Clears the state of the sides and sets the OCR engine back to the type of the side in
// lastScanSide_. Without an OCR engine there is nothing to set, and the answer is 0.
int32_t OrviIDCardRecognizer::ResetStatus() {
  std::lock_guard<std::recursive_mutex> lock(apiMutex_);
  ResetSides();
  if (!ocrEngine_) return 0;
  return ToOCRResult((*ocrEngine_)->SetOcrType(ToOCRType(cardModel_, lastScanSide_), cardModel_));
}

// ---- properties ----

int32_t OrviIDCardRecognizer::SetPropertyUnguarded(const char* key, void* value) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(apiMutex_);
  const uint8_t byte = *static_cast<const uint8_t*>(value);
  if (IDCardKeyIs(key, "Profiling")) {
    profiling_ = byte;
    return 0;
  }
  if (IDCardKeyIs(key, "FaceIDCardRecognizer::FrameDetectPixelSizeLimit")) {
    // The limit is not remembered here. Without a detector it is dropped and still answered with
    // 0, so it has to be set after an Initialize that made the detector, and again after the next
    // one.
    if (!frameDetector_) return 0;
    int32_t limit = *static_cast<const int32_t*>(value);
    return frameDetector_->SetProperty("FDetector::PixelSizeLimit", &limit, nullptr) < 0 ? -1 : 0;
  }
  if (IDCardKeyIs(key, "FaceIDCardRecognizer::EnableDumpLog")) return EnableDumpLog(byte);
  if (IDCardKeyIs(key, "FaceIDCardRecognizer::OcrEnableBenchmarkMode")) {
    // Here a missing engine is an error, -8, unlike the pixel size limit above.
    if (!ocrEngine_) return -8;
    return ToOCRResult((*ocrEngine_)->SetBenchmarkMode(byte));
  }
  if (IDCardKeyIs(key, "FaceIDCardRecognizer::ModuleVersion")) {
    moduleVersion_ = byte;
    return 0;
  }
  return -4;
}

int32_t OrviIDCardRecognizer::GetProperty(const char* key, void* value, void* /*reserved*/) {
  if (key == nullptr || value == nullptr) return -4;
  std::lock_guard<std::recursive_mutex> lock(apiMutex_);
  if (IDCardKeyIs(key, "Performance")) {
    auto* status = static_cast<FR_PerformanceStatus*>(value);
    // The caller must fill in `size` before asking. The copy below then overwrites the whole
    // record, `size` included.
    if (status->size < sizeof(FR_PerformanceStatus)) return -7;
    // Taken after apiMutex_, the same order as in Detect, which still holds apiMutex_ when
    // StoreTiming takes this one. The reverse order in one of them could deadlock two threads.
    std::lock_guard<std::recursive_mutex> timingLock(performanceMutex_);
    // Stays at -6 until a call has stored a timing record.
    if (!lastTiming_) return -6;
    std::memcpy(status, lastTiming_.get(), sizeof(FR_PerformanceStatus));
    return 0;
  }
  if (IDCardKeyIs(key, "FaceIDCardRecognizer::FrameDetectPixelSizeLimit")) {
    // The answer is 0 although `value` is left untouched.
    if (!frameDetector_) return 0;
    return frameDetector_->GetProperty("FDetector::PixelSizeLimit", value, nullptr) < 0 ? -1 : 0;
  }
  return -4;
}

// When enabling, both folders are made and checked before an engine hears of them, so a failure
// leaves the engines with the paths they had. When disabling, the engines get null and the holders
// become empty, which closes the folders.
int32_t OrviIDCardRecognizer::EnableDumpLog(uint8_t enable) {
  std::shared_ptr<const hv_utility::FdFile> ocrFolder, forgeryFolder;
  std::string ocrPath, forgeryPath;
  if (enable != 0) {
    // The dumps hold card images and identity data: their folders are the owner's alone, and
    // without a cache path there is nowhere private to put them.
    if (appCachePath_.empty()) return -1;
    const std::string base = fu::Path(appCachePath_) + "Halvex" + "OrviSDK";
    // The cache path is the client's own: links in it are followed.
    const hv_utility::FdFile baseFolder(
        fu::CreateDirs(base) ? ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
    // Closed again on return. The two folders opened through it have descriptors of their own and
    // do not need it afterwards.
    const hv_utility::FdFile dumpFolder = IDCardOwnerOnlyFolder(baseFolder.fd(), "DumpFiles");
    ocrFolder = std::make_shared<const hv_utility::FdFile>(
        IDCardOwnerOnlyFolder(dumpFolder.fd(), "IDCardOCR"));
    forgeryFolder = std::make_shared<const hv_utility::FdFile>(
        IDCardOwnerOnlyFolder(dumpFolder.fd(), "IDCardForgery"));
    // The one test for the whole chain: a base, dump or engine folder that failed shows up here as
    // a folder that is not open.
    if (!IDCardFolderPath(*ocrFolder, &ocrPath) ||
        !IDCardFolderPath(*forgeryFolder, &forgeryPath)) {
      ORVI_LOG(ERROR) << "cannot make the dump folders below " << base;
      return -1;
    }
  }
  const char* ocrDump = enable != 0 ? ocrPath.c_str() : nullptr;
  const char* forgeryDump = enable != 0 ? forgeryPath.c_str() : nullptr;
  // Each engine keeps the folder of the path it holds: the one just given when it took it, the
  // earlier one when it refused, so no path an engine holds leads through a closed descriptor,
  // whose number the process may give to anything it opens next.
  int32_t ocrCode = 0;
  if (ocrEngine_) {
    // The engine is given the new path first and the holder is replaced afterwards. The other way
    // round, the old descriptor would be closed while the engine still held a path through it.
    ocrCode = (*ocrEngine_)->SetDumpFolder(ocrDump);
    if (ocrCode == 0) ocrDumpFolder_ = ocrFolder;
  }
  bool frontTaken = true;
  if (frontForgery_) {
    frontTaken = frontForgery_->SetDumpFolder(forgeryDump);
    if (frontTaken) frontDumpFolder_ = forgeryFolder;
  }
  // The folder shared with the front instance stays open until both holders have let go of it. A
  // refusal here does not show in the returned code.
  if (backForgery_ && backForgery_->SetDumpFolder(forgeryDump)) backDumpFolder_ = forgeryFolder;
  // An error takes a refusal from both the OCR engine and the front instance. A missing one counts
  // as having agreed, so with no front instance the answer is 0 whatever the OCR engine said.
  return ocrCode != 0 && !frontTaken ? -1 : 0;
}

void OrviIDCardRecognizer::StoreTiming(std::unique_ptr<FR_PerformanceStatus> timing) {
  // Without a new record the previous one stays readable through GetProperty.
  if (!timing) return;
  std::lock_guard<std::recursive_mutex> lock(performanceMutex_);
  lastTiming_ = std::move(timing);
}

// ---- Detect ----

int32_t OrviIDCardRecognizer::DetectUnguarded(const FR_IDCardDetectConfig* config,
                                              const FR_Image* image, IOrviRecognizer* recognizer,
                                              FR_IDCardDetectResult* result,
                                              FR_FaceFeature* feature, IOrviImage** cardImage) {
  if (config == nullptr) return -4;
  if (config->size < kRequestMinSize) return -7;
  if (image == nullptr) return -4;
  if (image->size < sizeof(FR_Image)) return -7;
  if (image->data == nullptr) return -4;
  if (result == nullptr) return -4;
  // Held to the end of the call, so Finalize or Initialize on another thread cannot take the
  // engines away in the middle of it.
  std::lock_guard<std::recursive_mutex> lock(apiMutex_);
  const bool forgery = (config->flags & FR_IDCARD_DETECT_FORGERY) != 0;
  if (forgery && cardModel_ != kTwId) return -9;
  if (result->size < kResultMinSize) return -7;

  result->flags = 0;
  // A call without the forgery check reports the verdict of the last successful call. A restart,
  // or a side still pending, starts from undecided instead: realness 0 and score 0.5.
  int32_t presetRealness = lastRealness_;
  float presetScore = lastScore_;
  const bool pending = (config->side == FR_IDCARD_SIDE_FRONT && frontPending_ != 0) ||
                       (config->side == FR_IDCARD_SIDE_BACK && backPending_ != 0);
  if (config->restart != 0 || pending) presetRealness = 0, presetScore = 0.5f;
  result->realness = presetRealness;
  result->score = presetScore;
  result->forgeryScore1 = result->forgeryScore2 = result->forgeryScore3 = 0.5f;
  if (feature != nullptr && feature->size < kIDCardFeatureMinSize) return -7;

  IDCardTiming timing;
  if (timing.Start(profiling_ != 0) != 0) return -2;
  cv::Mat bgra;
  if (const int32_t converted = ToBgra(*image, &bgra); converted != 0) return converted;

  // Without the frame step the card is the whole image, and `card` below stays a second header on
  // the same pixels, not a copy.
  const bool findFrame = (config->flags & FR_IDCARD_DETECT_SKIP_FRAME) == 0 && frameDetector_;
  cv::Mat card = bgra;
  OVD_LineInfo corners[4] = {};
  timing.RestartStep();
  if (findFrame) {
    if (const int32_t found = DetectFrameF(bgra, &card, corners); found != 0) return found;
  }
  timing.EndStep(IDCardTiming::kFrame);
  const FR_Image cardRecord = IDCardDescribe(card, FR_PIXEL_FORMAT_BGRA);

  if ((config->flags & FR_IDCARD_DETECT_CORNERS) != 0) {
    const int16_t right = static_cast<int16_t>(card.cols - 1);
    const int16_t bottom = static_cast<int16_t>(card.rows - 1);
    const FR_IDCardCorner whole[4] = {{0, 0}, {right, 0}, {right, bottom}, {0, bottom}};
    for (int i = 0; i < 4; ++i) {
      // Found corners are positions in the input image, while the width and height below are those
      // of the straightened card. Without the frame step both refer to the same image: 640 by 480
      // gives corners from (0, 0) to (639, 479).
      result->corners[i] = findFrame ? FR_IDCardCorner{corners[i].x, corners[i].y} : whole[i];
    }
    result->cardWidth = card.cols;
    result->cardHeight = card.rows;
    result->flags |= FR_IDCARD_RESULT_CORNERS;
  }

  FR_Rectangle headShot{};
  const uint32_t headShotFlags =
      FR_IDCARD_DETECT_HEAD_SHOT | FR_IDCARD_DETECT_HEAD_SHOT_FEATURE | FR_IDCARD_DETECT_FORGERY;
  // The forgery check needs the head shot's rectangle, so it brings this step in by itself. On the
  // front with one of these flags a null recognizer therefore fails the call with -4.
  if (config->side == FR_IDCARD_SIDE_FRONT && (config->flags & headShotFlags) != 0) {
    timing.RestartStep();
    uint32_t found = 0;
    const int32_t shot =
        DetectHeadShot(recognizer, &cardRecord, config->flags, &found, &headShot, feature);
    if (shot < 0) return shot;
    result->flags |= found;
    timing.EndStep(IDCardTiming::kHeadShot);
  }
  // All zeros when the step was skipped or found no head shot, so callers should go by the result
  // flags.
  result->headShotRect = headShot;

  bool copy = false;
  if (forgery) {
    timing.RestartStep();
    if (const int32_t judged = DetectForgery(*config, cardRecord, headShot, result, &copy);
        judged < 0) {
      return judged;
    }
    timing.EndStep(IDCardTiming::kEngine);
  }
  // The early returns above skip this and StoreTiming, so a failed call does not replace the
  // stored verdict or timing.
  lastRealness_ = result->realness;
  lastScore_ = result->score;

  // Failing to make the card image does not fail the call: the results stand and the caller gets
  // null, which it has to test for.
  if (cardImage != nullptr && !OrviImage::CreateInstance(FR_PIXEL_FORMAT_BGRA, card, cardImage)) {
    *cardImage = nullptr;
  }
  StoreTiming(timing.Finish());
  // 1 is a success as well, so callers must test for negative codes and not for anything but 0.
  return copy ? 1 : 0;
}

int32_t OrviIDCardRecognizer::ToBgra(const FR_Image& image, cv::Mat* bgra) {
  const Orvi2DAS::PixelLayout* layout = nullptr;
  cv::Mat source;
  if (const int32_t wrapped = Orvi2DAS::WrapPixels(image, &layout, &source); wrapped != 0) {
    return wrapped;
  }
  // A negative conversion code marks pixels that are BGRA already. The result then points at the
  // client's memory and is valid no longer than the client's image.
  if (layout->toBgra < 0) {
    *bgra = source;
    return 0;
  }
  return IDCardImageOperation([&] { cv::cvtColor(source, *bgra, layout->toBgra); });
}

int32_t OrviIDCardRecognizer::BgraToBgr(const cv::Mat& bgra, cv::Mat* bgr) {
  return IDCardImageOperation([&] { cv::cvtColor(bgra, *bgr, cv::COLOR_BGRA2BGR); });
}

// Finds the card's four corners, settles the size of the straightened card and warps the image
// onto it. A card that is missing, doubtful or badly shaped is -10; a failing warp gives -1 or -2.
int32_t OrviIDCardRecognizer::DetectFrameF(const cv::Mat& bgra, cv::Mat* card,
                                           OVD_LineInfo* corners) {
  for (int i = 0; i < 4; ++i) {
    corners[i] = OVD_LineInfo{};
    corners[i].size = sizeof(OVD_LineInfo);
  }
  // Goes in as the room in `corners` and comes back as the number found; CheckFrameFBox refuses
  // anything but four.
  uint32_t count = 4;
  float confidence = 0;
  int32_t mode = 2;
  frameDetector_->SetProperty("FDetector::DetectMode", &mode, nullptr);
  const OVD_DetectInput input{sizeof(OVD_DetectInput), 0, nullptr, 0, 0};
  const FR_Image record = IDCardDescribe(bgra, FR_PIXEL_FORMAT_BGRA);
  if (frameDetector_->Detect(&input, &record, corners, &count, &confidence) < 0 ||
      !(static_cast<double>(confidence) > kIDCardMinFrameConfidence)) {
    return -10;
  }
  // Has to come before the measuring below, which should use the corners as pulled onto the
  // border.
  if (!CheckFrameFBox(bgra.cols, bgra.rows, kIDCardCornerTolerance, corners, count)) return -10;
  cv::Point2f points[4];
  for (int i = 0; i < 4; ++i) points[i] = cv::Point2f(corners[i].x, corners[i].y);
  auto length = [](const cv::Point2f& a, const cv::Point2f& b) {
    return std::hypot(static_cast<double>(a.x) - b.x, static_cast<double>(a.y) - b.y);
  };
  // Perspective shortens the far edge, so the longer of two opposite edges counts: a top of 400
  // and a bottom of 440 pixels give a width of 440.
  int32_t width =
      static_cast<int32_t>(std::max(length(points[1], points[0]), length(points[2], points[3])));
  int32_t height =
      static_cast<int32_t>(std::max(length(points[3], points[0]), length(points[2], points[1])));
  OVD_Rectangle suggested{};
  // A size suggested by the detector replaces the measured one and has to pass the same tests
  // below.
  if (frameDetector_->GetProperty("FDetector::SuggestedSize", &suggested, nullptr) >= 0) {
    width = suggested.right - suggested.left;
    height = suggested.bottom - suggested.top;
  }
  // Only a landscape card of some size can be straightened. The corners lie within the image,
  // so a size far beyond it can only be a plug-in fault, whose pixels would not fit in memory.
  const int32_t largest = kIDCardMaxCardScale * std::max(bgra.cols, bgra.rows);
  // A square is refused along with upright shapes: 300 by 300 is -10. For a 1920 by 1080 image the
  // width may be at most 7680.
  if (width <= 0 || height <= 0 || width <= height || width > largest) return -10;
  // In the same order as `points`, clockwise from the top left; a different order would turn or
  // mirror the card.
  const cv::Point2f target[4] = {{0, 0},
                                 {static_cast<float>(width), 0},
                                 {static_cast<float>(width), static_cast<float>(height)},
                                 {0, static_cast<float>(height)}};
  return IDCardImageOperation([&] {
    const cv::Mat transform = cv::getPerspectiveTransform(points, target);
    cv::warpPerspective(bgra, *card, transform, cv::Size(width, height), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
  });
}

// Accepts a card with exactly one face. What was found is told through `outFlags`, not through the
// code, which is 0 for a card without a usable face as well.
int32_t OrviIDCardRecognizer::DetectHeadShot(IOrviRecognizer* recognizer, const FR_Image* card,
                                             uint32_t flags, uint32_t* outFlags, FR_Rectangle* rect,
                                             FR_FaceFeature* feature) {
  if (card == nullptr || recognizer == nullptr) return -4;
  if (card->size < sizeof(FR_Image)) return -7;
  *outFlags = 0;
  // Takes both the flag and a record to write to; with one of them missing the feature is neither
  // extracted nor read.
  const bool wantFeature = feature != nullptr && (flags & FR_IDCARD_DETECT_HEAD_SHOT_FEATURE) != 0;
  const FR_ExtractConfig extract{8, wantFeature ? 0x10Fu : 7u};
  uint32_t faces = 0;
  if (const int32_t extracted = recognizer->ExtractFace(&extract, card, 1, &faces); extracted < 0) {
    return extracted;
  }
  // With no face or several, the flags stay 0 and `rect` keeps the zeros Detect gave it.
  if (faces != 1) return 0;
  FR_FaceInfo info{};
  info.size = sizeof(FR_FaceInfo);
  if (const int32_t read = recognizer->GetFaceInfo(0, 0, &info); read < 0) return read;
  // The rectangle is used when its valid bit is set; without it the call still succeeds, with no
  // head shot reported.
  if ((info.validFlags & 0x2) != 0) {
    *outFlags |= FR_IDCARD_RESULT_HEAD_SHOT;
    *rect = FR_Rectangle{info.left, info.top, info.right, info.bottom};
  }
  // A feature that cannot be read is no error, it just leaves its flag unset, so the caller must
  // check the flag before using the record.
  if (wantFeature && recognizer->GetFaceFeature(0, 0, feature) >= 0) {
    *outFlags |= FR_IDCARD_RESULT_HEAD_SHOT_FEATURE;
  }
  return 0;
}
