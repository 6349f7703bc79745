/*
 * Checks that text and paths survive conversion to Qt's types and back.
 */
#include "VelmoraApp/Kit/QtConversions.hpp"

#include <gtest/gtest.h>

using namespace velmora;

TEST(QtConversions, Utf8TextAndPathsRoundTrip) {
    const std::string text = "连接已关闭：主机 «x»";
    EXPECT_EQ(toStdString(toQString(text)), text);
    // The explicit length carries the null character along as text.
    EXPECT_EQ(toQString(std::string_view("a\0b", 3)).size(), 3);
    const std::filesystem::path path = "/tmp/文件 夹/a.txt";
    EXPECT_EQ(toPath(pathToQString(path)), path);
}
