#include "core/RSCommandType.h"

#include <gtest/gtest.h>

using namespace rdhelper;

TEST(RSCommandType, Names)
{
    const std::pair<uint8_t, const wchar_t*> table[] = {
        {0, L"RSCmdEmpty"},
        {9, L"RSCmdSubscribeModulesConfirmed"},
        {15, L"RSCmdSessionEnd"},
        {41, L"RSCmdSetProcessUpdateIntervalResponse"},
        {50, L"RSCmdSubscribeModulesConfirmedResponse"},
        {58, L"RSCmdSendAccessControls"},
        {64, L"RSCmdExpandScreenGrabbingResponse"},
        {65, L"65"},
        {255, L"255"},
    };
    for (const auto& [type, name] : table)
        EXPECT_EQ(GetRSCommandName(type), name) << int(type);

    // Every type but the empty one names itself with the prefix.
    for (uint32_t type = 1; type < kRSCommandTypeCount; ++type)
        EXPECT_EQ(GetRSCommandName(uint8_t(type)).rfind(L"RSCmd", 0), 0u) << type;
}

TEST(RSCommandType, AnswerTable)
{
    RSCommandAnswerTable table{{200, 1}};
    BuildRSAnswerTable(table);
    // The pairs both ends rely on, by number; whatever the table held before is gone.
    const RSCommandAnswerTable expected = {
        {2, 1},   {4, 3},   {6, 5},   {58, 58}, {13, 12}, {15, 13}, {8, 7},   {50, 9},  {11, 10},
        {21, 20}, {23, 22}, {26, 25}, {28, 27}, {30, 29}, {32, 31}, {35, 34}, {37, 36}, {43, 42},
        {52, 51}, {54, 53}, {56, 55}, {45, 44}, {47, 46}, {39, 38}, {62, 61}, {64, 63},
    };
    EXPECT_EQ(table, expected);
    for (uint32_t arriving = 0; arriving <= 255; ++arriving) {
        const auto found = expected.find(uint8_t(arriving));
        EXPECT_EQ(FindRSRequestForAnswer(table, uint8_t(arriving)), found == expected.end() ? 0 : found->second)
            << arriving;
    }

    const std::pair<uint8_t, uint8_t> cases[] = {
        {RSCmdRequestSessionResponse, RSCmdRequestSession},
        {RSCmdSessionEnd, RSCmdSessionTeardownResponse},
        {RSCmdSendAccessControls, RSCmdSendAccessControls},
        {RSCmdSubscribeModulesConfirmedResponse, RSCmdSubscribeModulesConfirmed},
        {RSCmdExpandScreenGrabbingResponse, RSCmdExpandScreenGrabbing},
        // Requests, the two answers that clear nothing, and numbers outside the table.
        {RSCmdRequestSession, RSCmdEmpty},
        {RSCmdSetProcessUpdateIntervalResponse, RSCmdEmpty},
        {RSCmdRequestScreenshotResponse, RSCmdEmpty},
        {RSCmdEmpty, RSCmdEmpty},
        {200, RSCmdEmpty},
    };
    for (const auto& [arriving, answered] : cases)
        EXPECT_EQ(FindRSRequestForAnswer(table, arriving), answered) << int(arriving);

    // Apart from the three exceptions, every Response answers the request of its stem.
    for (const auto& [arriving, answered] : table) {
        const std::wstring name = GetRSCommandName(arriving);
        if (arriving == RSCmdSessionEnd || arriving == RSCmdSendAccessControls ||
            arriving == RSCmdSubscribeModulesConfirmedResponse)
            continue;
        EXPECT_EQ(name, GetRSCommandName(answered) + L"Response");
    }
}
