// Every text key that the sources name reaches a person as a sentence of the string table: a key
// that the table lacks would be shown as it stands ("IDS_...").
#include "gui/shell/LocalizedStrings.h"
#include "core/TextConversion.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#if defined(RD_README_PATH)

namespace stringtablestest {
namespace {

TEST(StringTablesTest, EveryTextKeyOfTheSourcesHasItsText)
{
    const std::filesystem::path sources = std::filesystem::path(RD_README_PATH).parent_path() / "src";
    ASSERT_TRUE(std::filesystem::is_directory(sources)) << sources;
    // A whole literal only: a prefix that the code completes with a number is the table's concern
    // at the place that completes it.
    const std::regex literal(R"(L"(IDS_[A-Za-z0-9_]*[A-Za-z0-9])\")");
    std::set<std::string> missing;
    std::size_t seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
            continue;
        std::ifstream in(entry.path());
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        for (std::sregex_iterator it(text.begin(), text.end(), literal), end; it != end; ++it) {
            ++seen;
            const std::string key = (*it)[1];
            if (GetLocalizedWString(rdhelper::Utf8ToWString(key)) == rdhelper::Utf8ToWString(key))
                missing.insert(key + " (" + entry.path().lexically_relative(sources).string() + ")");
        }
    }
    EXPECT_GT(seen, 100u);
    std::string list;
    for (const std::string& key : missing)
        list += key + "\n";
    EXPECT_TRUE(missing.empty()) << list;
}

} // namespace
} // namespace stringtablestest

#endif
