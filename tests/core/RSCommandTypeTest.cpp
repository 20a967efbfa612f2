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
    FillRSCommandAnswerTable(table);
    EXPECT_EQ(table.size(), 26u);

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
        EXPECT_EQ(FindAnsweredRequest(table, arriving), answered) << int(arriving);

    // Apart from the three exceptions, every Response answers the request of its stem.
    for (const auto& [arriving, answered] : table) {
        const std::wstring name = GetRSCommandName(arriving);
        if (arriving == RSCmdSessionEnd || arriving == RSCmdSendAccessControls ||
            arriving == RSCmdSubscribeModulesConfirmedResponse)
            continue;
        EXPECT_EQ(name, GetRSCommandName(answered) + L"Response");
    }
}
