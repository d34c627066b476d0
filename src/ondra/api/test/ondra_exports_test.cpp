// The library as its host sees it: loaded with dlopen, entered through its five exports.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "face_test/temp_dir.h"
#include "hv_utility/logging/test/log_capture.h"
#include "ondra/api/test/ondra_library.h"

namespace {

using hv_utility::testing::StderrCapture;
using ondra_test::OndraLibrary;
using ondra_test::SinkLines;

// `size` bytes of the file at `offset`, read in one block; empty when the file ends before.
std::vector<char> ReadBlock(std::ifstream& in, uint64_t offset, uint64_t size) {
  std::vector<char> block(size);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(block.data(), static_cast<std::streamsize>(size));
  if (!in) block.clear();
  return block;
}

// Names of the defined global symbols in the dynamic symbol table of a 64-bit ELF file. Only the
// header, the section table and the dynamic symbol and string tables are read: the library is
// tens of megabytes.
std::set<std::string> ExportedNames(const std::string& path) {
  std::set<std::string> names;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> header_bytes = ReadBlock(in, 0, sizeof(Elf64_Ehdr));
  if (header_bytes.empty()) return names;
  Elf64_Ehdr header;
  std::memcpy(&header, header_bytes.data(), sizeof header);
  const std::vector<char> section_bytes =
      ReadBlock(in, header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr));
  if (section_bytes.empty()) return names;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  std::memcpy(sections.data(), section_bytes.data(), section_bytes.size());
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& string_section = sections[section.sh_link];
    std::vector<char> strings = ReadBlock(in, string_section.sh_offset, string_section.sh_size);
    const std::vector<char> symbol_bytes = ReadBlock(in, section.sh_offset, section.sh_size);
    if (strings.empty() || symbol_bytes.empty()) continue;
    strings.push_back('\0');  // every name ends inside the block
    std::vector<Elf64_Sym> symbols(symbol_bytes.size() / sizeof(Elf64_Sym));
    std::memcpy(symbols.data(), symbol_bytes.data(), symbols.size() * sizeof(Elf64_Sym));
    for (const Elf64_Sym& symbol : symbols) {
      const int binding = ELF64_ST_BIND(symbol.st_info);
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.size()) continue;
      if (binding != STB_GLOBAL && binding != STB_WEAK) continue;
      names.insert(strings.data() + symbol.st_name);
    }
  }
  return names;
}

// A fresh engine logs "non-inited" at ERROR from its probe: a handy ERROR line.
void LogOneError(OndraLibrary& library) {
  HVF::OndraEngine* engine = library.NewEngine();
  HVF::HVFConfig config{};
  EXPECT_EQ(engine->ProbeInferenceEngine(&config, "/nonexistent/"), 1);
  library.release(engine);
}

// Each test loads the built library: without a build tree there is none to load.
class OndraExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { FACE_SKIP_WITHOUT_BUILD_DIR(); }
};

TEST_F(OndraExportsTest, LoadsWithImmediateBindingAndExportsExactlyTheFiveFunctions) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  EXPECT_EQ(ExportedNames(ondra_test::OndraLibraryPath()),
            (std::set<std::string>{"CreateOndraEngine", "ReleaseOndraEngine", "SetOndraLogSink",
                                   "SetDebugLogLevel", "OndraGetLastError"}));
  // Nothing of the engine's insides can be looked up.
  EXPECT_EQ(::dlsym(library.handle(), "_ZN3HVF14OndraEngineImpC1Ev"), nullptr);
}

TEST_F(OndraExportsTest, CreatesIndependentEnginesAndReleasesThem) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  SinkLines sink;
  library.set_log_sink(&sink);

  HVF::OndraEngine* first = library.NewEngine();
  HVF::OndraEngine* second = library.NewEngine();
  EXPECT_NE(first, second);
  // A new engine is not initialised; initialising one leaves the other as it was.
  EXPECT_EQ(first->Initialize(), 0);
  EXPECT_EQ(first->ReleaseFaceDetector(5), 1);
  EXPECT_EQ(second->ReleaseFaceDetector(5), 1);
  EXPECT_EQ(sink.With("no instance for this detector").size(), 1u);
  EXPECT_EQ(sink.With("non-inited").size(), 1u);

  EXPECT_TRUE(library.release(first));
  EXPECT_TRUE(library.release(second));
  EXPECT_EQ(sink.With("[CreateOndraEngine]").size(), 2u);
  EXPECT_EQ(sink.With("[ReleaseOndraEngine]").size(), 2u);
}

TEST_F(OndraExportsTest, ReleaseOfNullOnlyLogs) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  SinkLines sink;
  library.set_log_sink(&sink);
  EXPECT_TRUE(library.release(nullptr));
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_EQ(sink.Messages()[0], "In");
  EXPECT_EQ(sink.lines()[0].severity, 2);
}

TEST_F(OndraExportsTest, CreateRefusesANullOutPointer) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  EXPECT_FALSE(library.create(nullptr));
}

TEST_F(OndraExportsTest, EveryLineStartsWithTheTagAndNamesTheExport) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  SinkLines sink;
  library.set_log_sink(&sink);
  library.set_debug_log_level(5);
  library.release(library.NewEngine());

  const std::vector<SinkLines::Line> lines = sink.lines();
  ASSERT_EQ(lines.size(), 3u);
  const char* functions[] = {"SetDebugLogLevel", "CreateOndraEngine", "ReleaseOndraEngine"};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].text);
    EXPECT_EQ(lines[i].text.rfind("[hv_utility][INFO][", 0), 0u);
    EXPECT_NE(lines[i].text.find(std::string("][") + functions[i] + "]["), std::string::npos);
    EXPECT_EQ(lines[i].text.back(), '\n');
    EXPECT_EQ(sink.Messages()[i], "In");
  }
}

TEST_F(OndraExportsTest, FreshLoadKeepsStandardErrorQuiet) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  SinkLines sink;
  library.set_log_sink(&sink);
  StderrCapture capture;
  LogOneError(library);
  EXPECT_EQ(capture.Take(), "");
  // The sink gets the lines whatever the threshold.
  EXPECT_EQ(sink.With("[ERROR]").size(), 1u);
  EXPECT_EQ(sink.With("[ERROR]")[0].severity, 4);
}

TEST_F(OndraExportsTest, AtTheVendorThresholdOnlyErrorLinesReachStandardError) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  ASSERT_TRUE(library.set_debug_log_level(4));
  StderrCapture capture;
  LogOneError(library);
  const std::string text = capture.Take();
  EXPECT_NE(text.find("[hv_utility][ERROR]["), std::string::npos) << text;
  EXPECT_NE(text.find("[ProbeInferenceEngine]"), std::string::npos) << text;
  EXPECT_NE(text.find("]non-inited\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("[INFO]"), std::string::npos) << text;
}

TEST_F(OndraExportsTest, SetDebugLogLevelLogsUnderTheOldThreshold) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  StderrCapture capture;
  library.set_debug_log_level(0);  // its own "In" is judged by the old threshold 5
  library.release(library.NewEngine());
  library.set_debug_log_level(5);  // logged under 0: reaches standard error
  library.release(library.NewEngine());
  const std::string text = capture.Take();
  EXPECT_EQ(text.find("[CreateOndraEngine]"), text.rfind("[CreateOndraEngine]")) << text;
  EXPECT_NE(text.find("[CreateOndraEngine]"), std::string::npos) << text;
  EXPECT_NE(text.find("[ReleaseOndraEngine]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[SetDebugLogLevel]"), text.rfind("[SetDebugLogLevel]")) << text;
  // The one SetDebugLogLevel line is the second call's, after the first engine's lines.
  EXPECT_GT(text.find("[SetDebugLogLevel]"), text.find("[ReleaseOndraEngine]")) << text;
}

TEST_F(OndraExportsTest, LevelsBeyondTheSignedRangeStillMeanNone) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  StderrCapture capture;
  library.set_debug_log_level(0xFFFFFFFFu);
  LogOneError(library);
  EXPECT_EQ(capture.Take(), "");
}

TEST_F(OndraExportsTest, ReloadingStartsFromTheDefaultThreshold) {
  {
    OndraLibrary library;
    ASSERT_TRUE(library.loaded());
    library.set_debug_log_level(0);
  }
  OndraLibrary reloaded;
  ASSERT_TRUE(reloaded.loaded());
  StderrCapture capture;
  LogOneError(reloaded);
  EXPECT_EQ(capture.Take(), "");
}

TEST_F(OndraExportsTest, SinkCanBeRemoved) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  SinkLines sink;
  EXPECT_TRUE(library.set_log_sink(&sink));
  LogOneError(library);
  const size_t seen = sink.lines().size();
  EXPECT_EQ(seen, 3u);  // "In", "non-inited", "In"
  EXPECT_TRUE(library.set_log_sink(nullptr));
  LogOneError(library);
  EXPECT_EQ(sink.lines().size(), seen);
}

TEST_F(OndraExportsTest, LastErrorIsReadOnceAndOnlyOnTheFailingThread) {
  OndraLibrary library;
  ASSERT_TRUE(library.loaded());
  face_test::TempDir empty_dir;  // no model.json
  HVF::OndraEngine* engine = library.NewEngine();
  ASSERT_EQ(engine->Initialize(), 0);
  HVF::HVFConfig config{};
  config.inferenceEngine = HVF::HVF_IE_NCNN;

  EXPECT_EQ(library.get_last_error(), 0);
  EXPECT_EQ(engine->ProbeInferenceEngine(&config, (empty_dir.path().string() + "/").c_str()), 19);

  int32_t other_thread_code = -1;
  std::thread other([&] { other_thread_code = library.get_last_error(); });
  other.join();
  EXPECT_EQ(other_thread_code, 0);

  EXPECT_EQ(library.get_last_error(), 19);
  EXPECT_EQ(library.get_last_error(), 0);

  // An error raised on another thread stays there.
  std::thread failing(
      [&] { engine->ProbeInferenceEngine(&config, (empty_dir.path().string() + "/").c_str()); });
  failing.join();
  EXPECT_EQ(library.get_last_error(), 0);

  // Unsupported inference engines are an answer of the probe, not a stored error.
  config.inferenceEngine = HVF::HVF_IE_OPENVINO;
  EXPECT_EQ(engine->ProbeInferenceEngine(&config, ondra_test::OndraFixtureDir("models").c_str()),
            17);
  EXPECT_EQ(library.get_last_error(), 0);
  library.release(engine);
}

}  // namespace
