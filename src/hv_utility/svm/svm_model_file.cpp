/*
 * Loads libsvm text models, but hands libsvm only text that has passed a complete check of its
 * own. Load reads a regular file of limited size into memory and passes it to LoadText. That runs
 * the checker, copies the text into an in-memory file and lets libsvm read it through a /proc
 * path. The checker goes through the text once with a single cursor: header keys, then the support
 * vectors, then the tail. Failures return a null model or false, with the cause in *reason.
 */
#include "hv_utility/svm/svm_model_file.h"

#include <fcntl.h>
#include <libsvm/svm.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

namespace HVF {

namespace {

// Keeps nr_class * (nr_class - 1), which libsvm computes in int, far from overflow.
constexpr int kSvmFileMaxClasses = 1024;

// The tables of libsvm's text format, in its enumeration order.
const char* const kSvmFileTypeNames[] = {"c_svc", "nu_svc", "one_class", "epsilon_svr", "nu_svr"};
// The position in the table is compared with libsvm's constants such as POLY and PRECOMPUTED, so
// the order must not change.
const char* const kSvmFileKernelNames[] = {"linear", "polynomial", "rbf", "sigmoid", "precomputed"};

// The white space that fscanf skips in the header.
bool SvmFileIsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whole-token parses, stricter than fscanf and strtod: what passes reads the same in both.
bool SvmFileParseInt(std::string_view token, int* value) {
  // from_chars skips no white space and takes no leading plus sign. Requiring it to stop at the
  // end refuses "12x", and a number too large for int comes back as an error.
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, *value);
  return !token.empty() && result.ec == std::errc() && result.ptr == end;
}

bool SvmFileParseDouble(std::string_view token, double* value) {
  const char* end = token.data() + token.size();
  const auto result = std::from_chars(token.data(), end, *value, std::chars_format::general);
  // from_chars accepts "inf" and "nan", so the finite check is needed to refuse them.
  return !token.empty() && result.ec == std::errc() && result.ptr == end && std::isfinite(*value);
}

int SvmFileTableIndex(const char* const* names, size_t count, std::string_view token) {
  for (size_t i = 0; i < count; ++i) {
    if (token == names[i]) return static_cast<int>(i);
  }
  return -1;
}

// One pass over a text that it does not copy, so the text must outlive the checker. An object
// serves one Check, because the cursor and the collected values are not reset.
class SvmModelTextChecker {
 public:
  explicit SvmModelTextChecker(std::string_view text) : text_(text) {}

  bool Check(std::string* reason) {
    // The order matters: the cursor runs on from one step to the next, and the support vectors can
    // be read only once the class and vector counts are known to be good. The first failure stops
    // the chain and its reason is kept.
    const bool ok =
        CheckBytes() && ReadHeader() && CheckHeader() && ReadSupportVectors() && CheckTail();
    if (!ok) *reason = reason_;
    return ok;
  }

 private:
  // Returns false so that a caller can record the reason and give up in one statement.
  bool Fail(const std::string& reason) {
    reason_ = reason;
    return false;
  }

  bool CheckBytes() {
    if (text_.size() > SvmModelFile::kMaxFileSize) return Fail("the file is too large");
    // libsvm compares keys and reads lines as C texts, so a zero byte would hide what follows.
    if (text_.find('\0') != std::string_view::npos) return Fail("the file holds a zero byte");
    return true;
  }

  // Gives an empty token at the end of the text. The number parsers and name lookup refuse that,
  // so a cut-off header fails without a check of its own.
  std::string_view NextToken() {
    while (pos_ < text_.size() && SvmFileIsSpace(text_[pos_])) ++pos_;
    const size_t start = pos_;
    while (pos_ < text_.size() && !SvmFileIsSpace(text_[pos_])) ++pos_;
    return text_.substr(start, pos_ - start);
  }

  bool ReadInt(const char* key, int* value) {
    if (!SvmFileParseInt(NextToken(), value)) return Fail(std::string("bad value of ") + key);
    return true;
  }

  // Checks the form of the values and their number; the values themselves are not kept.
  bool ReadDoubles(const char* key, int count) {
    double value = 0;
    for (int i = 0; i < count; ++i) {
      if (!SvmFileParseDouble(NextToken(), &value)) return Fail(std::string("bad value of ") + key);
    }
    return true;
  }

  bool ReadName(const char* key, const char* const* names, size_t count, int* index) {
    *index = SvmFileTableIndex(names, count, NextToken());
    if (*index < 0) return Fail(std::string("unknown ") + key);
    return true;
  }

  // libsvm sizes these keys by the nr_class read before them.
  bool NeedClasses(const char* key) {
    // Still -1 until the key is read; once accepted it is at least 2.
    if (nr_class_ < 0) return Fail(std::string(key) + " comes before nr_class");
    return true;
  }

  // One value per pair of classes: 3 classes give 3, and the limit of 1024 gives 523,776.
  int PairCount() const { return nr_class_ * (nr_class_ - 1) / 2; }

  bool ReadKey(std::string_view key) {
    const std::string name(key);
    // A second nr_class after rho would change how many values rho should have had, so a key may
    // appear just once.
    if (!seen_.insert(name).second) return Fail("repeated key " + name);
    const char* k = name.c_str();
    if (key == "svm_type") return ReadName(k, kSvmFileTypeNames, 5, &svm_type_);
    if (key == "kernel_type") return ReadName(k, kSvmFileKernelNames, 5, &kernel_type_);
    int ignored = 0;
    if (key == "degree") return ReadInt(k, &ignored);
    if (key == "gamma" || key == "coef0") return ReadDoubles(k, 1);
    if (key == "nr_class") {
      if (!ReadInt(k, &nr_class_)) return false;
      if (nr_class_ < 2 || nr_class_ > kSvmFileMaxClasses) return Fail("nr_class out of range");
      return true;
    }
    if (key == "total_sv") {
      if (!ReadInt(k, &total_sv_)) return false;
      if (total_sv_ < 0) return Fail("negative total_sv");
      return true;
    }
    if (key == "rho" || key == "probA" || key == "probB") {
      return NeedClasses(k) && ReadDoubles(k, PairCount());
    }
    if (key == "label") {
      if (!NeedClasses(k)) return false;
      for (int i = 0; i < nr_class_; ++i) {
        if (!ReadInt(k, &ignored)) return false;
      }
      return true;
    }
    if (key == "nr_sv") return NeedClasses(k) && ReadSupportVectorCounts();
    return Fail("unknown key " + name);
  }

  bool ReadSupportVectorCounts() {
    // Up to 1024 counts near the top of int add up to about 2.2 * 10^12, which needs 64 bits.
    int64_t sum = 0;
    for (int i = 0; i < nr_class_; ++i) {
      int count = 0;
      if (!ReadInt("nr_sv", &count)) return false;
      if (count < 0) return Fail("negative nr_sv");
      sum += count;
    }
    nr_sv_sum_ = sum;
    return true;
  }

  bool ReadHeader() {
    for (;;) {
      const std::string_view key = NextToken();
      if (key.empty()) return Fail("no SV section");
      if (key == "SV") break;
      if (!ReadKey(key)) return false;
    }
    // libsvm skips the rest of the "SV" line.
    while (pos_ < text_.size() && text_[pos_] != '\n') {
      const char c = text_[pos_++];
      if (c != ' ' && c != '\t' && c != '\r') return Fail("text after SV");
    }
    // Steps over the newline so that the cursor stands on the first support vector. Without a
    // newline it is already at the end of the text.
    if (pos_ < text_.size()) ++pos_;
    return true;
  }

  bool Has(const char* key) const { return seen_.count(key) != 0; }

  // Runs after the whole header because keys may come in almost any order, so what a kernel or
  // type needs can't be judged while reading.
  bool CheckHeader() {
    for (const char* key : {"svm_type", "kernel_type", "nr_class", "total_sv", "rho"}) {
      if (!Has(key)) return Fail(std::string("no ") + key);
    }
    if (kernel_type_ == PRECOMPUTED) return Fail("precomputed kernels are not supported");
    if (kernel_type_ == POLY && !Has("degree")) return Fail("no degree");
    if (kernel_type_ != LINEAR && !Has("gamma")) return Fail("no gamma");
    if ((kernel_type_ == POLY || kernel_type_ == SIGMOID) && !Has("coef0")) return Fail("no coef0");
    const bool classifier = svm_type_ == C_SVC || svm_type_ == NU_SVC;
    // Regression and one-class models have a single decision function, which matches one pair and
    // one coefficient per vector.
    if (!classifier && nr_class_ != 2) return Fail("nr_class must be 2 for this svm_type");
    if (classifier) {
      if (!Has("label") || !Has("nr_sv")) return Fail("no label or nr_sv");
    }
    // For the other types nr_sv is optional, but if present it must still agree.
    if (Has("nr_sv") && nr_sv_sum_ != total_sv_) return Fail("nr_sv does not add up to total_sv");
    return true;
  }

  // The next line without its '\n' (and without one '\r' before it).
  std::string_view NextLine() {
    // Without another newline find gives npos, and the minimum turns that into the end of the
    // text.
    const size_t end = std::min(text_.find('\n', pos_), text_.size());
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end < text_.size() ? end + 1 : end;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  // Tokens split on the separators libsvm splits a support-vector line on.
  static std::string_view NextField(std::string_view line, size_t* at) {
    while (*at < line.size() && (line[*at] == ' ' || line[*at] == '\t')) ++*at;
    const size_t start = *at;
    while (*at < line.size() && line[*at] != ' ' && line[*at] != '\t') ++*at;
    return line.substr(start, *at - start);
  }

  // A line holds nr_class - 1 coefficients and then index:value pairs. With 3 classes, "0.5 -1
  // 1:0.2 4:1" has two coefficients and two pairs.
  bool CheckSupportVector(std::string_view line) {
    size_t at = 0;
    double value = 0;
    for (int k = 0; k < nr_class_ - 1; ++k) {
      // A line that ends too early yields an empty field, which fails to parse. A blank line is
      // refused in this way too.
      if (!SvmFileParseDouble(NextField(line, &at), &value)) return Fail("bad coefficient");
    }
    int previous = 0;
    // An empty field means the end of the line, so a vector without pairs is accepted.
    for (std::string_view field = NextField(line, &at); !field.empty();
         field = NextField(line, &at)) {
      // Splits at the first colon; in "1:2:3" the rest, "2:3", is not a whole number and is
      // refused.
      const size_t colon = field.find(':');
      int index = 0;
      if (colon == std::string_view::npos || !SvmFileParseInt(field.substr(0, colon), &index) ||
          !SvmFileParseDouble(field.substr(colon + 1), &value)) {
        return Fail("bad index:value pair");
      }
      // Starting from 0 makes 1 the lowest index allowed. Equal indices are refused as well as
      // falling ones.
      if (index <= previous) return Fail("indices are not ascending from 1");
      previous = index;
    }
    return true;
  }

  bool ReadSupportVectors() {
    for (int i = 0; i < total_sv_; ++i) {
      // Tells a text that ends early from a malformed line and reports how many vectors were
      // found.
      if (pos_ >= text_.size()) {
        return Fail(std::to_string(i) + " support vectors of total_sv " +
                    std::to_string(total_sv_));
      }
      if (!CheckSupportVector(NextLine())) return false;
    }
    return true;
  }

  bool CheckTail() {
    // Blank space may follow the last vector, but a vector beyond total_sv is an error.
    while (pos_ < text_.size()) {
      if (!SvmFileIsSpace(text_[pos_++])) return Fail("text after the support vectors");
    }
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  std::string reason_;
  std::set<std::string> seen_;
  // In these four, -1 stands for a key not read yet.
  int svm_type_ = -1;
  int kernel_type_ = -1;
  int nr_class_ = -1;
  int total_sv_ = -1;
  int64_t nr_sv_sum_ = 0;
};

// A file descriptor closed when it goes out of scope.
class SvmFileDescriptor {
 public:
  // Takes over the descriptor. A negative one from a failed open is allowed and is not closed.
  explicit SvmFileDescriptor(int fd) : fd_(fd) {}
  ~SvmFileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same descriptor a second time, by when the number might belong to
  // another file.
  SvmFileDescriptor(const SvmFileDescriptor&) = delete;
  SvmFileDescriptor& operator=(const SvmFileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool SvmFileWriteAll(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    // write may take only part of the data, so the loop goes on from where it stopped.
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, as retrying without progress could loop for ever.
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// libsvm's reader keeps its line buffer in static variables, so two loads must not overlap. The
// lock covers loads made through this file, not direct calls to svm_load_model elsewhere.
std::mutex& SvmLoadMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

bool SvmModelFile::Check(const std::string& text, std::string* reason) {
  return SvmModelTextChecker(text).Check(reason);
}

// On success the caller owns the model and releases it with svm_free_and_destroy_model.
svm_model* SvmModelFile::LoadText(const std::string& text, std::string* reason) {
  if (!Check(text, reason)) return nullptr;
  // libsvm reads only from a path; an anonymous in-memory file holds exactly the checked bytes,
  // whatever happens to the original file meanwhile.
  SvmFileDescriptor fd(memfd_create("svm_model", MFD_CLOEXEC));
  if (fd.get() < 0 || !SvmFileWriteAll(fd.get(), text)) {
    *reason = std::string("cannot stage the model: ") + std::strerror(errno);
    return nullptr;
  }
  // Opening this path gives a new file position at 0, although the writes left the descriptor's
  // own position at the end. The descriptor must stay open until libsvm has finished reading.
  const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
  svm_model* model = nullptr;
  {
    std::lock_guard<std::mutex> lock(SvmLoadMutex());
    model = svm_load_model(path.c_str());
  }
  if (model == nullptr) *reason = "libsvm could not read the model";
  return model;
}

svm_model* SvmModelFile::Load(const std::string& path, std::string* reason) {
  SvmFileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status {};
  // Asks the open descriptor and not the path, so the type and size belong to the very file that
  // is read below.
  if (fd.get() < 0 || fstat(fd.get(), &status) != 0) {
    *reason = std::string("cannot open the file: ") + std::strerror(errno);
    return nullptr;
  }
  // For devices and pipes the reported size says nothing about how much can be read.
  if (!S_ISREG(status.st_mode)) {
    *reason = "not a regular file";
    return nullptr;
  }
  // Refuses a large file before any of it is read.
  if (static_cast<uint64_t>(status.st_size) > kMaxFileSize) {
    *reason = "the file is too large";
    return nullptr;
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = std::string("cannot read the file: ") + std::strerror(errno);
      return nullptr;
    }
    // A read of zero bytes is the end of the file; the size measured earlier is not relied on.
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    // The file may have grown since it was measured.
    if (text.size() > kMaxFileSize) {
      *reason = "the file is too large";
      return nullptr;
    }
  }
  return LoadText(text, reason);
}

}  // namespace HVF
