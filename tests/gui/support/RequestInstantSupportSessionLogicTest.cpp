// The session-code request against a scripted account server: the requests each situation sends,
// the one result it reports, and the add-group listener's life.
#include "gui/support/RequestInstantSupportSessionLogic.h"

#include "core/InstantSupportData.h"
#include "core/TextConversion.h"
#include "support/InstantSupportServer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace requestinstantsupportsessionlogictest {
namespace {

using rdgui::RequestInstantSupportSessionLogic;
using Send = rdgui::CBuddyClientSend;

struct Result {
    int32_t number = -1;
    std::wstring recordName;
    int calls = 0;
};

class RequestInstantSupportSessionTest : public rdtest::InstantSupportServerTest {
protected:
    std::shared_ptr<RequestInstantSupportSessionLogic> Start(uint32_t lastSession)
    {
        auto machine = std::make_shared<RequestInstantSupportSessionLogic>(
            L"Support queue", lastSession,
            [this](const rdhelper::SupportSessionIdentifier& id, const rdhelper::InstantSupportData& record) {
                result.number = id.GetNumber();
                result.recordName = record.text204;
                ++result.calls;
            });
        machine->Step0_QueryGroupInfo();
        return machine;
    }
    Result result;
};

TEST_F(RequestInstantSupportSessionTest, EachSituationSendsItsRequestsAndReportsOneResult)
{
    constexpr uint8_t info = Send::kTypeGroupInfoForGroupName;
    constexpr uint8_t query = Send::kTypeQueryInstantSupport;
    constexpr uint8_t create = Send::kTypeCreateInstantSupport;
    constexpr uint8_t addGroup = Send::kTypeAddGroup;
    constexpr uint8_t setKey = Send::kTypeSetGroupKey;
    struct Case {
        const char* name;
        uint32_t last;
        rdtest::InstantSupportScript script;
        std::vector<uint8_t> sent;
        int32_t number;
        std::string logged;
    };
    const std::string s777 = rdhelper::WStringToUtf8(rdhelper::SupportSessionIdentifier(777).ToString());
    using Script = rdtest::InstantSupportScript;
    const std::vector<Case> cases = {
        {"no last session", 0, Script{}, {info, create}, 5551234, "no last session provided"},
        {"last session open", 777, Script{}, {info, query}, 777, "last session was '777', check if we can reuse it"},
        {"last session unknown", 777, Script{.queryError = 4}, {info, query, create}, 5551234, "existing session not found"},
        // The expiry is tested before the state.
        {"last session expired", 777, Script{.queryExpired = true}, {info, query, create}, 5551234,
         "Session " + s777 + " is already expired"},
        {"last session closed", 777, Script{.queryState = 2}, {info, query, create}, 5551234,
         "Session " + s777 + " is already closed"},
        {"record of another session", 777, Script{.queryNumber = 778}, {info, query, create}, 5551234,
         "existing session not found"},
        // A group made afresh drops the last session.
        {"group missing", 777, Script{.groupId = 0}, {info, addGroup, create}, 5551234,
         "Group added with id 31, now create session"},
        {"group info refused", 777, Script{.groupInfoError = 9}, {info, addGroup, create}, 5551234,
         "No group info received, group must be created"},
        {"no key and none set", 0, Script{.groupKey = false}, {info, setKey}, 0,
         "no Groupkey and could not Set Groupkey"},
        {"creation refused", 0, Script{.createError = 12, .createErrorText = L"quota\nfake line"}, {info, create}, 0,
         "Failed to create InstantSupport-Session, error 12 ('quota fake line')"},
        {"creation without a number", 0, Script{.createNumber = 0}, {info, create}, 0,
         "Failed to create InstantSupport-Session, error 0 ('')"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link->sent.clear();
        served = 0;
        result = {};
        const std::size_t from = LogSize();
        rdgui::CBuddyClientReceive::ResetPendingChanges();
        FreshRoot();
        auto machine = Start(c.last);
        Serve(c.script);
        EXPECT_EQ(Types(), c.sent);
        EXPECT_EQ(result.calls, 1);
        EXPECT_EQ(result.number, c.number);
        EXPECT_EQ(Logged(c.logged, from), 1);
        EXPECT_FALSE(machine->IsWaitingForAddedGroup());
        if (c.sent == std::vector<uint8_t>{info, addGroup, create})
            EXPECT_EQ(SentOfType(addGroup).at(0).GetParamU32(Send::kParamGroupKind).value, 1u);
        if (!c.sent.empty() && c.sent.back() == create)
            EXPECT_FALSE(SentOfType(create).at(0).HasParam(Send::kParamCaseAccount)) << "not assigned to me";
        EXPECT_EQ(Logged("FinishSuccess: InstantSupport-Session", from), c.number != 0 ? 1 : 0);
    }
}

// A reused session reports the server's record; a created one a default record.
TEST_F(RequestInstantSupportSessionTest, AReusedSessionReportsTheServersRecord)
{
    auto machine = Start(777);
    Serve({.queryName = L"Ann"});
    EXPECT_EQ(result.number, 777);
    EXPECT_EQ(result.recordName, L"Ann");

    link->sent.clear();
    served = 0;
    machine = Start(0);
    Serve({});
    EXPECT_EQ(result.number, 5551234);
    EXPECT_EQ(result.recordName, L"");
}

TEST_F(RequestInstantSupportSessionTest, TheAddGroupListenerWaitsForItsAnswerAndGoesWithTheMachine)
{
    auto machine = Start(0);
    Serve({.groupId = 0, .addedGroupId = std::nullopt});
    ASSERT_TRUE(machine->IsWaitingForAddedGroup());
    // Other events leave it waiting.
    rdbuddytypes::BuddyResponse other;
    other.commandType = Send::kTypeRenameBuddy;
    rdgui::CBuddyClientReceive::Raise(rdgui::CBuddyClientReceive::eAccountResponse, &other);
    rdgui::CBuddyClientReceive::Raise(rdgui::CBuddyClientReceive::eAccountResponse, nullptr);
    rdbuddytypes::BuddyResponse added;
    added.commandType = Send::kTypeAddGroup;
    rdgui::CBuddyClientReceive::Raise(rdgui::CBuddyClientReceive::eInsertGroup, &added);
    EXPECT_TRUE(machine->IsWaitingForAddedGroup());
    EXPECT_EQ(result.calls, 0);

    // An add-group answer whose group is not in the list ends it.
    rdgui::CBuddyClientReceive::Raise(rdgui::CBuddyClientReceive::eAccountResponse, &added);
    EXPECT_FALSE(machine->IsWaitingForAddedGroup());
    EXPECT_EQ(result.number, 0);
    EXPECT_EQ(Logged("g_BuddyList->GetGroupByName return NULL, no group was created"), 1);

    // Destroyed while waiting: a later answer reaches nobody.
    result = {};
    machine = Start(0);
    Serve({.groupId = 0, .addedGroupId = std::nullopt});
    const std::weak_ptr<RequestInstantSupportSessionLogic> weak = machine;
    machine.reset();
    EXPECT_TRUE(weak.expired());
    rdgui::CBuddyClientReceive::Raise(rdgui::CBuddyClientReceive::eAccountResponse, &added);
    EXPECT_EQ(result.calls, 0);
}

} // namespace
} // namespace requestinstantsupportsessionlogictest
