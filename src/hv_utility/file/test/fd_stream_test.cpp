#include "hv_utility/file/fd_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "face_test/temp_dir.h"

namespace hv_utility {
namespace {

// Bytes that tell every offset from its neighbours, over several buffers' worth.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

TEST(FdStreamTest, WhatIsWrittenReadsBackAtEverySeek) {
  face_test::TempDir dir;
  const std::string path = dir / "index.bin";
  const std::string bytes = Pattern(200000);
  FdFile file(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.IsValid());
  {
    FdOutputStream output(&file);
    output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(output.flush().good());
  }
  ASSERT_TRUE(file.Seek(0));
  FdInputStream input(&file);
  input.seekg(0, std::ios::end);
  EXPECT_EQ(static_cast<size_t>(input.tellg()), bytes.size());
  // From the start, within what is buffered, backwards across buffers, and near the end.
  for (const size_t at : {size_t{0}, size_t{5}, size_t{70000}, size_t{3}, size_t{131072},
                          size_t{65535}, bytes.size() - 10}) {
    SCOPED_TRACE(at);
    input.clear();
    input.seekg(static_cast<std::streamoff>(at));
    EXPECT_EQ(static_cast<size_t>(input.tellg()), at);
    std::string read(10, '\0');
    input.read(&read[0], 10);
    ASSERT_TRUE(input.good());
    EXPECT_EQ(read, bytes.substr(at, 10));
    EXPECT_EQ(static_cast<size_t>(input.tellg()), at + 10);
    // A relative seek counts from where the reader is, not where the descriptor read ahead to.
    input.seekg(-4, std::ios::cur);
    EXPECT_EQ(static_cast<char>(input.get()), bytes[at + 6]);
  }
  input.clear();
  input.seekg(0);
  std::string whole(bytes.size(), '\0');
  input.read(&whole[0], static_cast<std::streamsize>(whole.size()));
  EXPECT_EQ(whole, bytes);
  EXPECT_EQ(input.get(), std::char_traits<char>::eof());
}

TEST(FdStreamTest, AWriteThatFailsFailsTheStream) {
  face_test::TempDir dir;
  const std::string path = dir / "read_only.bin";
  FdFile made(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(made.IsValid());
  FdFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.IsValid());
  FdOutputStream output(&file);
  output << "never written";
  EXPECT_FALSE(output.flush().good());
}

}  // namespace
}  // namespace hv_utility
