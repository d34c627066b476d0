// Error texts, the lock file, the memory figure and the command line.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "app/command_line.h"
#include "child_process.h"
#include "face_sdk/error/process_error.h"
#include "face_sdk/sdk/memory_check.h"
#include "face_sdk/sdk/photo_check.h"
#include "face_test/build_dir.h"
#include "face_test/png_header.h"
#include "face_test/temp_dir.h"
#include "utils/files/files.h"
#include "utils/files/lock_file.h"
#include "utils/log/logger.h"

namespace {

// A failed read only records an expectation failure and returns whatever was read, so the caller's
// comparison still runs.
std::string ReadFile(const std::string& path) {
  std::string content;
  EXPECT_EQ(marlo::ReadWholeFile(path, &content), nullptr);
  return content;
}

TEST(ProcessErrorTest, TextIsCompactJsonWithHtmlCharactersEscaped) {
  struct Case {
    int code;
    std::string message;
    std::string text;
  };
  for (const Case& c : {
           Case{19, "memory insufficient", R"({"Code":19,"Message":"memory insufficient"})"},
           Case{2, "a <b> & \"c\"", R"({"Code":2,"Message":"a \u003cb\u003e \u0026 \"c\""})"},
           Case{3, "line\nnext\t\\", R"({"Code":3,"Message":"line\nnext\t\\"})"},
           Case{4, "bad \xff byte", R"({"Code":4,"Message":"bad \ufffd byte"})"},
           Case{5, "caf\xC3\xA9 100%", "{\"Code\":5,\"Message\":\"caf\xC3\xA9 100%\"}"},
           Case{6, "", R"({"Code":6,"Message":""})"},
       }) {
    EXPECT_EQ(marlo::NewProcessError(c.code, c.message)->Text(), c.text);
  }
}

std::string ServiceUtilsHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  // The loop variable is unsigned because a negative char would shift to a negative index into
  // kDigits. Each byte gives two digits, high half first: 0xe4 becomes "e4".
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

// Clients were written against Go's encoder: the text must be its bytes
// exactly, also for messages that are not clean UTF-8 (an adapter text cut
// at its buffer's end can split a character).
TEST(ProcessErrorTest, TextIsByteForByteWhatGoWrites) {
  FACE_SKIP_WITHOUT_BUILD_DIR();
  const std::string peer = marlo_test::BuiltProgram("marlo_go_peer");
  if (!std::ifstream(peer)) GTEST_SKIP() << "no Go toolchain";
  // The NUL is appended as a char because a string built from a plain literal would end at it.
  // Malformed entries stand next to valid neighbours where a bound matters: the surrogate U+D800
  // beside U+D7FF, and the first value past the Unicode range beside U+10FFFF, the last one in it.
  const std::string messages[] = {
      "size is not passed",
      "a <b> & \"c\" \\ /",
      std::string("controls \b\f\n\r\t\x01\x1f\x7f and NUL ") + '\0' + " end",
      "cut \xe4\xb8",
      "\xe4\xb8\xad\xe6\x96\x87 and \xe4\xb8\xad\xe6",
      "lone \xff\xfe \x80 \xbf",
      "overlong \xc0\xaf \xe0\x80\xaf \xf0\x80\x80\xaf",
      "surrogate \xed\xa0\x80 and \xed\x9f\xbf",
      "beyond \xf4\x90\x80\x80 and \xf4\x8f\xbf\xbf",
      "separators \xe2\x80\xa8 \xe2\x80\xa9 \xe2\x80\xaa",
      "replacement \xef\xbf\xbd itself",
      "",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(ServiceUtilsHex(message));
    std::string out, err;
    // The message travels as hex because a program argument cannot carry a NUL byte.
    ASSERT_EQ(
        marlo_test::RunToEnd(
            peer, {"-op", "error-text", "-code", "9", "-message-hex", ServiceUtilsHex(message)},
            &out, &err),
        0)
        << err;
    // The peer prints its text as hex with a closing newline, so the newline is added after the
    // conversion and not to the text itself.
    EXPECT_EQ(ServiceUtilsHex(marlo::NewProcessError(9, message)->Text()) + "\n", out);
  }
}

TEST(ProcessErrorTest, ChainsPassCodedErrorsThroughAndWrapOthers) {
  marlo::Error coded = marlo::NewProcessError(7, "mask is not passed");
  // An error that carries a code must come back as it is, without the prefix, so that the client
  // still gets that code.
  EXPECT_EQ(marlo::WrapProcessChain(coded, "[orvi] load sdk failed"), coded);
  marlo::Error wrapped = marlo::WrapError("inner context", coded);
  EXPECT_EQ(marlo::WrapProcessChain(wrapped, "[orvi] x"), wrapped) << "a wrapped code also passes";
  // No layer of this error carries a code, so the chain adds its prefix, and Unwrap must still
  // lead to the error it was given.
  marlo::Error plain = marlo::WrapError("load library failed", marlo::NewError("not found"));
  marlo::Error chain = marlo::WrapProcessChain(plain, "[inhouse] load sdk failed");
  EXPECT_EQ(chain->Text(), "[inhouse] load sdk failed: load library failed: not found");
  EXPECT_EQ(chain->Unwrap(), plain);
}

TEST(LockFileTest, TakesTheLockWritesThePidAndRefusesASecondHolder) {
  face_test::TempDir dir;
  std::string path = dir / "face.lock";
  // The old content is longer than a pid, so the read below would show its tail if the pid were
  // written over it without truncating. The temporary stream closes at the end of the statement,
  // before the lock is tried.
  std::ofstream(path) << "99999999 stale content of a longer pid";
  bool acquired = false;
  ASSERT_EQ(marlo::TryLock(path, &acquired), nullptr);
  EXPECT_TRUE(acquired);
  EXPECT_EQ(ReadFile(path), std::to_string(::getpid()));

  // flock belongs to the open file, so another process must find it held.
  pid_t child = ::fork();
  if (child == 0) {
    // Starts as true so that the child's exit status also proves that TryLock cleared it. A lock
    // held elsewhere is not an error: the call returns null and reports the refusal through this
    // flag alone.
    bool child_acquired = true;
    marlo::Error error = marlo::TryLock(path, &child_acquired);
    ::_exit(error == nullptr && !child_acquired ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must fail
  // here as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The refused attempt must not truncate the file or leave the child's pid in it.
  EXPECT_EQ(ReadFile(path), std::to_string(::getpid())) << "the holder's file is untouched";
}

TEST(LockFileTest, AnUnopenableLockIsAnError) {
  face_test::TempDir dir;
  // Starts as true so that the test sees the flag cleared on the error path too.
  bool acquired = true;
  marlo::Error error = marlo::TryLock(dir / "missing/face.lock", &acquired);
  ASSERT_NE(error, nullptr);
  EXPECT_FALSE(acquired);
  EXPECT_NE(error->Text().find("missing/face.lock"), std::string::npos);
}

TEST(MemoryCheckTest, ReadsMemAvailableOrEstimatesIt) {
  face_test::TempDir dir;
  struct Case {
    const char* content;
    bool ok;
    uint64_t bytes;
  };
  // MemAvailable wins when present: 50 kB gives 51200 bytes, whatever MemFree says. Without it the
  // estimate is MemFree, Buffers and Cached together, 10 + 2 + 30 = 42 kB. A file with none of
  // these fields is an error, not zero bytes.
  for (const Case& c :
       {Case{"MemTotal: 100 kB\nMemFree: 10 kB\nMemAvailable: 50 kB\n", true, 50 * 1024},
        Case{"MemTotal: 100 kB\nMemFree: 10 kB\nBuffers: 2 kB\nCached: 30 kB\n", true, 42 * 1024},
        Case{"garbage\n", false, 0}}) {
    std::ofstream(dir / "meminfo") << c.content;
    uint64_t bytes = 0;
    marlo::Error error = marlo::ReadAvailableMemory(dir / "meminfo", &bytes);
    EXPECT_EQ(error == nullptr, c.ok) << c.content;
    if (c.ok) {
      EXPECT_EQ(bytes, c.bytes) << c.content;
    }
  }
  uint64_t bytes = 0;
  EXPECT_NE(marlo::ReadAvailableMemory(dir / "absent", &bytes), nullptr);
  EXPECT_EQ(marlo::ReadAvailableMemory("/proc/meminfo", &bytes), nullptr);
  EXPECT_GT(bytes, 0u);
}

// The memory a photo needs is its decoding in its format (see DecodeMemory)
// and its file; the checks here use sizes far from the edges.
TEST(PhotoCheckTest, PixelsAlwaysAndMemoryWhileALimitIsSet) {
  face_test::TempDir dir;
  std::ofstream(dir / "meminfo") << "MemTotal: 999999 kB\nMemAvailable: 307200 kB\n";  // 300 MiB
  std::ofstream(dir / "notes.txt") << "no image at all";
  struct Case {
    std::string header;
    int64_t limit;
    std::string error;  // its start
  };
  // 16384 squared is 268435456, exactly the bound and still accepted; one more row makes 268451840
  // and is refused.
  const std::string kTooMany = "photo of 16384x16385 pixels exceeds the 268435456 pixels a photo "
                               "may have";
  const std::string kTooLarge = "photo of 10000x10000 pixels needs ";
  const std::string kPfm = "PF\n10000 5000\n-1.0\n";  // 150 MB of floats to 150 MB of pixels
  // The limit is memory to be left free, not a budget for the photo: with 300 MiB available and a
  // limit of 50 MiB, 250 MiB remain. At three bytes a pixel, 10000x10000 takes about 286 MiB and
  // is refused, while 10000x5000 takes about 143 MiB and passes. A limit of 400 MiB is more than
  // there is, so nothing remains. A limit of 0 turns off the memory check but not the bound on
  // pixels.
  const Case cases[] = {
      {face_test::PngHeader(640, 480), 50 << 20, ""},
      {face_test::PngHeader(16320, 12240), 0, ""},  // a 200-megapixel phone photo
      {face_test::PngHeader(16384, 16384), 0, ""},
      {face_test::PngHeader(16384, 16385), 0, kTooMany},
      {face_test::PngHeader(16384, 16385), 50 << 20, kTooMany},
      {face_test::PngHeader(10000, 10000), 0, ""},
      {face_test::PngHeader(10000, 10000), 50 << 20, kTooLarge},
      {face_test::PngHeader(10000, 10000), 400 << 20, kTooLarge},
      {face_test::PngHeader(10000, 5000), 50 << 20, ""},
      {kPfm, 50 << 20, "photo of 10000x5000 pixels needs "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.substr(0, 2) + " limit " + std::to_string(c.limit));
    // The name stays photo.png for the PFM case too, so the format has to be told from the
    // content.
    std::ofstream(dir / "photo.png", std::ios::binary) << c.header;
    marlo::SetMemoryLimit(c.limit);
    marlo::Error error = marlo::CheckPhotoSize(dir / "photo.png", dir / "meminfo");
    const std::string text = error ? error->Text() : "";
    // An expected "" matches any text here because the compared prefix is then empty; the next
    // line is what demands that no error came.
    EXPECT_EQ(text.substr(0, c.error.size()), c.error);
    EXPECT_EQ(text.empty(), c.error.empty()) << text;
    // The same verdict on the private copy, which counts the file twice (and
    // with no memory to spare does not read it).
    std::optional<image_header::PhotoSnapshot> photo;
    error = marlo::ReadCheckedPhoto(dir / "photo.png", &photo, dir / "meminfo");
    EXPECT_EQ(error == nullptr, c.error.empty()) << (error ? error->Text() : "");
    EXPECT_EQ(photo.has_value(), !error);
  }
  marlo::SetMemoryLimit(50 << 20);
  EXPECT_EQ(marlo::CheckPhotoSize(dir / "notes.txt", dir / "meminfo"), nullptr)
      << "a photo whose size its header does not tell is the engine's to judge";
  std::optional<image_header::PhotoSnapshot> photo;
  EXPECT_EQ(marlo::ReadCheckedPhoto(dir / "notes.txt", &photo, dir / "meminfo"), nullptr);
  ASSERT_TRUE(photo.has_value());
  EXPECT_EQ(photo->bytes(), "no image at all");
  EXPECT_EQ(marlo::CheckPhotoSize(dir / "absent.png", dir / "meminfo"), nullptr);
  // An absent photo passes the size check and fails only when it is read. The failed read must
  // also empty the snapshot, which still holds notes.txt from the call above.
  marlo::Error unread = marlo::ReadCheckedPhoto(dir / "absent.png", &photo, dir / "meminfo");
  ASSERT_NE(unread, nullptr);
  EXPECT_EQ(unread->Text(), "read photo failed: stat: No such file or directory");
  EXPECT_FALSE(photo.has_value());
  // photo.png still holds the last case of the table, whose header tells its size, and a limit is
  // set, so the memory figure is needed. When it cannot be read, the photo is refused rather than
  // let through.
  marlo::Error unreadable = marlo::CheckPhotoSize(dir / "photo.png", dir / "absent");
  ASSERT_NE(unreadable, nullptr);
  EXPECT_EQ(unreadable->Text().rfind("read available memory failed: open ", 0), 0u);
  // The limit outlives the test, so the default is put back for tests that run later in the same
  // process.
  marlo::SetMemoryLimit(marlo::kDefaultMemoryLimit);
}

// Neither engine is handed a path that names no regular file: it is refused
// before it is opened (a pipe without a writer would block, a device may act
// when opened).
TEST(PhotoCheckTest, PathsNamingNoRegularFileAreRefusedUnopened) {
  face_test::TempDir dir;
  std::ofstream(dir / "meminfo") << "MemTotal: 999999 kB\nMemAvailable: 307200 kB\n";
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  marlo::SetMemoryLimit(50 << 20);
  // /dev/zero has no end, so reading it whole would never finish: a lost check may show here as a
  // hang instead of a failed expectation.
  for (const std::string& path : {dir / "pipe", std::string("/dev/zero"), dir.path().string()}) {
    SCOPED_TRACE(path);
    marlo::Error error = marlo::CheckPhotoSize(path, dir / "meminfo");
    EXPECT_EQ(error ? error->Text() : "", "photo is not a regular file");
    std::optional<image_header::PhotoSnapshot> photo;
    error = marlo::ReadCheckedPhoto(path, &photo, dir / "meminfo");
    EXPECT_EQ(error ? error->Text() : "", "read photo failed: not a regular file");
  }
  marlo::SetMemoryLimit(marlo::kDefaultMemoryLimit);
}

TEST(LoggedPathTest, AClientsPathIsLoggedUpToItsFirst256Bytes) {
  const std::string longest(256, 'a');
  EXPECT_EQ(marlo::LoggedPath("/photos/a.jpg"), "/photos/a.jpg");
  EXPECT_EQ(marlo::LoggedPath(longest), longest);
  // The first byte over the bound already brings the note, which gives the full length of the path
  // and not the number of bytes cut.
  EXPECT_EQ(marlo::LoggedPath(longest + "b"), longest + "... (a path of 257 bytes)");
  EXPECT_EQ(marlo::LoggedPath(std::string(900 << 10, 'c')),
            std::string(256, 'c') + "... (a path of 921600 bytes)");
}

// The private copy costs the file's size, and the engine reads it into a
// copy of its own: a file that would not fit twice is refused unread.
TEST(PhotoCheckTest, AFileTooLargeForMemoryIsRefusedUnread) {
  face_test::TempDir dir;
  std::ofstream(dir / "meminfo") << "MemTotal: 999999 kB\nMemAvailable: 153600 kB\n";  // 150 MiB
  std::ofstream(dir / "photo.png").close();
  ASSERT_EQ(::truncate((dir / "photo.png").c_str(), 60 << 20), 0);  // sparse: cheap unless read
  std::optional<image_header::PhotoSnapshot> photo;
  marlo::SetMemoryLimit(50 << 20);
  marlo::Error error = marlo::ReadCheckedPhoto(dir / "photo.png", &photo, dir / "meminfo");
  ASSERT_NE(error, nullptr);
  // 150 MiB available less the limit of 50 MiB leaves 100 MiB, and a file that is held twice may
  // take half of it: 52428800 bytes. The sparse file of 60 MiB is 62914560 bytes.
  EXPECT_EQ(error->Text(),
            "read photo failed: file of 62914560 bytes exceeds the 52428800 bytes allowed");
  marlo::SetMemoryLimit(0);
  // With a limit of 0 the memory figure no longer bounds the file, which leaves the fixed bound of
  // 1 << 28 bytes; this size is one byte over it.
  ASSERT_EQ(::truncate((dir / "photo.png").c_str(), (off_t{1} << 28) + 1), 0);
  error = marlo::ReadCheckedPhoto(dir / "photo.png", &photo, dir / "meminfo");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->Text(),
            "read photo failed: file of 268435457 bytes exceeds the 268435456 bytes allowed")
      << "the bound of a photo file holds without a memory limit too";
  marlo::SetMemoryLimit(marlo::kDefaultMemoryLimit);
}

TEST(CommandLineTest, AcceptsEveryFormOfTheOption) {
  struct Case {
    std::vector<std::string> args;
    int64_t limit;
  };
  // One or two dashes are accepted, with the value after "=" or as the next argument. "-5" must be
  // taken as a value and not as another option, and "extra" must not end the parsing. Without the
  // option the limit is 52428800, and both ends of int64_t are valid.
  for (const Case& c :
       {Case{{"marlo"}, 52428800}, Case{{"marlo", "--memory_limit=7"}, 7},
        Case{{"marlo", "--memory_limit", "8"}, 8}, Case{{"marlo", "-memory_limit=9"}, 9},
        Case{{"marlo", "-memory_limit", "10"}, 10}, Case{{"marlo", "--memory_limit", "-5"}, -5},
        Case{{"marlo", "-memory_limit=0"}, 0}, Case{{"marlo", "extra", "--memory_limit=3"}, 3},
        Case{{"marlo", "--memory_limit=9223372036854775807"}, INT64_MAX},
        Case{{"marlo", "--memory_limit=-9223372036854775808"}, INT64_MIN}}) {
    marlo::CommandLine command_line;
    marlo::Error error = marlo::ParseCommandLine(c.args, &command_line);
    // The message is evaluated only when the assertion fails, so error is not dereferenced while
    // it is null.
    ASSERT_EQ(error, nullptr) << c.args.back() << ": " << error->Text();
    EXPECT_EQ(command_line.memory_limit, c.limit) << c.args.back();
    EXPECT_FALSE(command_line.help_shown);
  }
}

TEST(CommandLineTest, RejectsValuesThatAreNoIntegers) {
  // strtoll alone would skip the leading space of " 12" and stop quietly at the tail of "12kb",
  // "1.5" or "12 ", so the whole value has to be checked. The last three lie outside int64_t, two
  // of them by just one, and must be rejected rather than clamped.
  for (const char* value : {"abc", "1.5", "12kb", "", " 12", "12 ", "9223372036854775808",
                            "99999999999999999999", "-9223372036854775809"}) {
    marlo::CommandLine command_line;
    EXPECT_NE(
        marlo::ParseCommandLine({"marlo", std::string("--memory_limit=") + value}, &command_line),
        nullptr)
        << value;
  }
  marlo::CommandLine command_line;
  // The option is the last argument, so there is no next one to take as its value.
  EXPECT_NE(marlo::ParseCommandLine({"marlo", "-memory_limit"}, &command_line), nullptr)
      << "missing value";
}

TEST(FilesTest, JoinPathPutsOneSlashBetween) {
  EXPECT_EQ(marlo::JoinPath("/work", "face.lock"), "/work/face.lock");
  // A leading slash does not make the second part absolute: it stays below the directory, and the
  // two slashes that meet become one.
  EXPECT_EQ(marlo::JoinPath("/work/", "/orvi_sdk"), "/work/orvi_sdk");
  EXPECT_EQ(marlo::JoinPath("/", "face_sdk.sock"), "/face_sdk.sock");
}

}  // namespace
