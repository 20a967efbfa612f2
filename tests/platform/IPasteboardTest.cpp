#include "platform/IPasteboard.h"

#include <gtest/gtest.h>

namespace ipasteboardtest {
namespace {

using rdplatform::FilePathsFromUriList;
using Paths = std::vector<std::string>;

TEST(IPasteboard, UriListsGiveTheirLocalFilesOnly)
{
    const std::pair<std::string, Paths> cases[] = {
        {"file:///home/a/b%20c.txt\r\nfile://localhost/tmp/x\r\n", {"/home/a/b c.txt", "/tmp/x"}},
        {"# copied\nfile:///last-line-without-end", {"/last-line-without-end"}},
        {"https://example.org/a\r\nfile://otherhost/a\r\nfile:relative\r\n", {}},
        {"file:///bad%2\r\nfile:///nul%00here\r\nfile:///ok%C3%A4", {"/ok\xc3\xa4"}},
        {"", {}},
    };
    for (const auto& [list, paths] : cases)
        EXPECT_EQ(FilePathsFromUriList(list), paths) << list;
}

TEST(IPasteboard, TheGeneralPasteboardIsEmptyUntilOneIsSet)
{
    const auto general = rdplatform::IPasteboard::General();
    EXPECT_TRUE(general->Types().empty());
    EXPECT_FALSE(general->Text().has_value());
    EXPECT_NE(general->ChangeCount(), 0) << "a watcher starting from 0 sees the content once";
    general->WriteText("ignored");
    EXPECT_FALSE(general->Text().has_value());
}

} // namespace
} // namespace ipasteboardtest
