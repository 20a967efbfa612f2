#include "login/CBlackWhitelistCheckRemote.h"

#include "core/BCommand.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "support/DueTimers.h"
#include "support/LogCapture.h"
#include "support/LogLines.h"

#include <boost/system/error_code.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace cblackwhitelistcheckremotetest {
namespace {

using rdhelper::BCommand;
using rdshared::CBlackWhitelistCheckRemote;

struct Outcomes : CBlackWhitelistCheckRemote::IResultHandler {
    void OnResult(bool allowed) override { results.push_back(allowed ? L"allowed" : L"refused"); }
    void OnFailure(int code) override { results.push_back(L"failure " + std::to_wstring(code)); }
    std::vector<std::wstring> results;
};

class CBlackWhitelistCheckRemoteTest : public testing::Test {
protected:
    // A waiting check whose timer waits far into the future; `timerEnded` tells how its wait ended.
    std::shared_ptr<Outcomes> Wait(const std::wstring& id)
    {
        auto handler = std::make_shared<Outcomes>();
        auto check = std::make_shared<CBlackWhitelistCheckRemote::PendingCheck>();
        check->handler = handler;
        check->timer = std::make_shared<rdhelper::CDeadlineTimer>(*rdhelper::CIOService::GetIOService());
        check->timer->ExpiresAfter(std::chrono::hours(1));
        check->timer->AsyncWait([ended = timerEnded](const boost::system::error_code& error) {
            ended->push_back(error ? "cancelled" : "expired");
        });
        CBlackWhitelistCheckRemote::AddPendingCheck(id, check);
        return handler;
    }
    static BCommand Answer(const std::wstring* id, std::optional<uint8_t> result)
    {
        BCommand answer(CBlackWhitelistCheckRemote::ResponseType, BCommand::ClassSession);
        if (id)
            answer.SetParamString(CBlackWhitelistCheckRemote::ParamCheckId, *id);
        if (result)
            answer.SetParamU8(CBlackWhitelistCheckRemote::ParamResult, *result);
        return answer;
    }
    void Settle() { rdtest::DrainService(*rdhelper::CIOService::GetIOService()); }

    std::shared_ptr<std::vector<std::string>> timerEnded = std::make_shared<std::vector<std::string>>();
};

TEST_F(CBlackWhitelistCheckRemoteTest, AnAnswerEndsItsCheckOnce)
{
    const std::wstring allowed = L"{a1}", refused = L"{b2}", failed = L"{c3}";
    const auto a = Wait(allowed);
    const auto b = Wait(refused);
    const auto c = Wait(failed);

    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&allowed, 7));
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&refused, 0));
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&failed, std::nullopt));
    // A second answer, and one for a check nobody waits for, change nothing.
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&allowed, 0));
    const std::wstring stranger = L"{d4}";
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&stranger, 1));

    EXPECT_EQ(a->results, std::vector<std::wstring>{L"allowed"});
    EXPECT_EQ(b->results, std::vector<std::wstring>{L"refused"});
    EXPECT_EQ(c->results, std::vector<std::wstring>{L"failure 3"});
    for (const auto& id : {allowed, refused, failed})
        EXPECT_FALSE(CBlackWhitelistCheckRemote::IsPending(id));
    Settle();
    EXPECT_EQ(*timerEnded, (std::vector<std::string>{"cancelled", "cancelled", "cancelled"}));
}

TEST_F(CBlackWhitelistCheckRemoteTest, AnAnswerWithoutIdIsLoggedAndChangesNothing)
{
    rdtest::LogCapture log{0};
    const std::wstring id = L"{e5}";
    const auto waiting = Wait(id);
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(nullptr, 1));
    EXPECT_TRUE(waiting->results.empty());
    EXPECT_TRUE(CBlackWhitelistCheckRemote::IsPending(id));
    EXPECT_EQ(rdtest::CountContaining(log.Lines(), "CBlackWhitelistCheckRemote::Internal::ReceivedResponse: response "
                                                   "has no guid, ignoring it"),
              1);
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&id, 1));
    EXPECT_EQ(waiting->results, std::vector<std::wstring>{L"allowed"});
}

// The handler is called outside the table's lock: it may list the next check at once.
TEST_F(CBlackWhitelistCheckRemoteTest, AHandlerMayStartTheNextCheck)
{
    struct Chaining : CBlackWhitelistCheckRemote::IResultHandler {
        void OnResult(bool) override
        {
            CBlackWhitelistCheckRemote::AddPendingCheck(L"{next}",
                                                        std::make_shared<CBlackWhitelistCheckRemote::PendingCheck>());
        }
        void OnFailure(int) override {}
    };
    auto check = std::make_shared<CBlackWhitelistCheckRemote::PendingCheck>();
    check->handler = std::make_shared<Chaining>();
    CBlackWhitelistCheckRemote::AddPendingCheck(L"{first}", check);
    const std::wstring first = L"{first}";
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&first, 1));
    EXPECT_TRUE(CBlackWhitelistCheckRemote::IsPending(L"{next}"));
    const std::wstring next = L"{next}";
    CBlackWhitelistCheckRemote::Internal::ReceivedResponse(Answer(&next, 1));
    EXPECT_FALSE(CBlackWhitelistCheckRemote::IsPending(L"{next}"));
}

} // namespace
} // namespace cblackwhitelistcheckremotetest
