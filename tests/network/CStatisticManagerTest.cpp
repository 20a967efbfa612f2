#include "network/CStatisticManager.h"

#include "core/BCommand.h"
#include "network/NetworkSingletons.h"
#include "support/HexBytes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

using rdhelper::BCommand;
using rdnetwork::CStatisticManager;

namespace {

// Every parameter but the command class, as hex.
std::map<int, std::string> Params(const BCommand& command)
{
    std::map<int, std::string> params;
    for (int id = 0; id < 254; ++id)
        if (command.HasParam(static_cast<uint8_t>(id)))
            params[id] = rdtest::ToHex(command.GetParam(static_cast<uint8_t>(id)));
    return params;
}

std::map<int, std::string> Written(const CStatisticManager& manager)
{
    BCommand command(1);
    manager.WriteValues(command);
    return Params(command);
}

std::string WideHex(const std::wstring& text)
{
    BCommand command(1);
    command.SetParamString(1, text);
    return rdtest::ToHex(command.GetParam(1));
}

TEST(CStatisticManagerTest, NumbersAreKeptOnlyWithinTheirKeysKind)
{
    struct Case {
        uint32_t index;
        int64_t value;
        std::string written;  // empty: dropped
    };
    const Case cases[] = {
        {11, 2, ""},                          // boolean
        {11, 1, "01"},
        {16, 256, ""},                        // byte
        {16, 255, "ff"},
        {16, -1, ""},
        {75, 40000, ""},                      // 16-bit
        {75, -5, "fb ff"},
        {34, 2147483648, ""},                 // 32-bit
        {34, -2147483648LL, "00 00 00 80"},
        {9, 1, ""},                           // a text key takes no number
        {129, 1, ""},                         // outside the table
    };
    for (const Case& c : cases) {
        CStatisticManager manager;
        manager.SetValue(c.index, c.value);
        const auto written = Written(manager);
        const std::map<int, std::string> expected =
            c.written.empty() ? std::map<int, std::string>{} : std::map<int, std::string>{{int(c.index), c.written}};
        EXPECT_EQ(written, expected) << c.index << " = " << c.value;
    }
}

TEST(CStatisticManagerTest, TextsAreKeptOnlyForTextKeysWithinTheirLength)
{
    struct Case {
        uint32_t index;
        std::wstring text;
        bool kept;
    };
    const Case cases[] = {
        {9, L"de", true}, {9, L"deu", false},                              // at most 2
        {109, L"0123456789", true}, {109, L"0123456789a", false},          // at most 10
        {1, L"", false}, {1, L"x", false},                                 // a number key
        {129, L"x", false},
    };
    for (const Case& c : cases) {
        CStatisticManager manager;
        manager.SetText(c.index, c.text);
        const auto written = Written(manager);
        EXPECT_EQ(written.count(int(c.index)), c.kept ? 1u : 0u) << c.index;
        EXPECT_EQ(written.size(), c.kept ? 1u : 0u) << c.index;
        if (c.kept) {
            EXPECT_EQ(written.at(int(c.index)), WideHex(c.text));
        }
    }
}

TEST(CStatisticManagerTest, ZeroValuesAndEmptyTextsAreLeftOutAndLaterValuesReplace)
{
    CStatisticManager manager;
    manager.SetValue(33, 0);
    manager.SetValue(34, 7);
    manager.SetText(109, L"x64");
    manager.SetText(109, L"");
    manager.SetValue(35, 5);
    manager.SetValue(35, 120);
    EXPECT_EQ(Written(manager), (std::map<int, std::string>{{34, "07 00 00 00"}, {35, "78 00 00 00"}}));
}

TEST(CStatisticManagerTest, ReportsFromLocalProcessesCarryANumberOrAText)
{
    CStatisticManager manager;
    BCommand number(1);
    number.SetParamU32(1, 34);
    number.SetParamInt64(2, 9);
    manager.SetFromCommand(number);

    BCommand text(1);
    text.SetParamU32(1, 109);
    text.SetParamU32(2, 5);  // not 8 bytes: the text counts
    text.SetParamString(3, L"arm64");
    manager.SetFromCommand(text);

    BCommand wrongKind(1);
    wrongKind.SetParamU32(1, 11);
    wrongKind.SetParamInt64(2, 3);
    manager.SetFromCommand(wrongKind);

    EXPECT_EQ(Written(manager), (std::map<int, std::string>{{34, "09 00 00 00"}, {109, WideHex(L"arm64")}}));
}

TEST(CStatisticManagerTest, TheStatisticsReportJoinsTheProcessWideValuesWithTheSessions)
{
    auto processWide = std::make_shared<CStatisticManager>();
    processWide->SetValue(1, 222);
    processWide->SetText(109, L"x64");
    rdnetwork::StatisticManagerInstance.Set(processWide);

    CStatisticManager session;
    session.SetValue(35, 120);
    BCommand report(99);
    report.SetParamU32(7, 1);  // replaced, not added to
    EXPECT_TRUE(session.SendStatistics(4711, report));
    rdnetwork::StatisticManagerInstance.Reset();

    EXPECT_EQ(report.GetType(), CStatisticManager::kStatisticsReportType);
    EXPECT_EQ(report.GetParamU8(BCommand::ParamCommandClass).value, 3);
    EXPECT_EQ(Params(report), (std::map<int, std::string>{
                                  {1, "67 12 00 00"}, {35, "78 00 00 00"}, {109, WideHex(L"x64")}}));
    EXPECT_EQ(Written(*processWide).at(1), "67 12 00 00");
}

} // namespace
