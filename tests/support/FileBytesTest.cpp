#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(FileBytes, TheHeadIsTheFilesStartUpToTheCount) {
    qvtest::TempFolder folder;
    const std::wstring path = folder.Path() + L"\\data.bin";
    std::string bytes;
    for (size_t i = 0; i < 150000; ++i) bytes += static_cast<char>('a' + i * 7 % 26);
    ASSERT_TRUE(qvtest::WriteFileBytes(path, bytes));
    // Counts within one read, across the reader's buffer, at the file's end and beyond it.
    for (size_t count : {size_t{0}, size_t{4}, size_t{65536}, size_t{70001}, size_t{150000}, size_t{300000}}) {
        EXPECT_EQ(bytes.substr(0, count), qvtest::ReadFileHead(path, count)) << count;
    }
    EXPECT_EQ(bytes, qvtest::ReadFileBytes(path));
    EXPECT_EQ("", qvtest::ReadFileHead(folder.Path() + L"\\absent.bin", 4));
}

}  // namespace
