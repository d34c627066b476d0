#include <gtest/gtest.h>

#include <filesystem>

#include "LogMessage.h"
#include "OrviFactory.h"
#include "OrviSDK/BaseObject.h"
#include "face_test/temp_dir.h"
#include "recording_sink.h"

namespace {

// The library sink comes into being at the first creation; a sink installed afterwards (as
// OrviSetFRLogSink installs it) replaces it and receives the records from then on.
TEST(OrviFactoryTest, SinkInstalledAfterTheFirstCreationGetsTheRecords) {
  face_test::TempDir data;
  orvi_test::ScopedEnv env("XDG_DATA_HOME", data.path().string());
  void* out = nullptr;
  ASSERT_EQ(OrviFactory::CreateInstance(27, &out), 0);
  static_cast<BaseObject::IRefCountedObject*>(out)->Release();
  ASSERT_TRUE(OrviFactory::LogSinkHolder());

  orvi_test::RecordingSink sink;
  Logger::LogMessage::SetLogSink(&sink);
  ASSERT_EQ(OrviFactory::CreateInstance(9, &out), 0);
  static_cast<BaseObject::IRefCountedObject*>(out)->Release();
  ORVI_LOG(ERROR) << "after";
  Logger::LogMessage::SetLogSink(nullptr);
  ASSERT_EQ(sink.Texts().size(), 1u);
  EXPECT_EQ(sink.Texts()[0].find("[OrviSDK][ERROR][TestBody]["), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

}  // namespace
