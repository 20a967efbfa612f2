// The interface's requests of the contacts list: the interface's values become the requests'
// values, the smart-access flag becomes 6 or 0, and a group given by name only is looked up or
// made by the add-buddy request.
#include "ui/qt/account/BuddyClientSendInterface.h"

#include "core/BCommand.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/InterProcessBase.h"
#include "settings/UserSettingsKeys.h"
#include "support/BuddyListTree.h"
#include "support/FakeInterProcess.h"
#include "support/ScratchFolder.h"
#include "support/TestUserSettings.h"
#include "ui/kit/CMainThreadCall.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace buddyclientsendinterfacetest {
namespace {

using rdgui::BuddyClientSendInterface;
using rdgui::CBuddyClientSend;

class BuddyClientSendInterfaceTest : public testing::Test {
protected:
    BuddyClientSendInterfaceTest()
    {
        rdshared::UserSettingsInstance.Set(settings);
        rdshared::InterProcessSharedInstance.Set(link);
        rdgui::ListRootInstance.Set(root);
        rdgui::CMainThreadCall::SetLoop(loop);
        root->SetLoggedInAccount(4711, 0, 0, L"account");
        rdtest::EnsureGroup(*root, 1, L"Friends");
        rdtest::AddComputer(*root, 1, 10, 300000001, L"Printer");
    }
    ~BuddyClientSendInterfaceTest() override
    {
        rdgui::CBuddyClientReceive::ResetPendingChanges();
        rdgui::CMainThreadCall::SetLoop(nullptr);
        rdgui::ListRootInstance.Reset();
        rdshared::InterProcessSharedInstance.Reset();
        rdshared::UserSettingsInstance.Reset();
    }

    // The one request sent since the last call.
    rdhelper::BCommand TakeSent()
    {
        EXPECT_EQ(link->sent.size(), 1u);
        rdhelper::BCommand sent = link->sent.empty() ? rdhelper::BCommand(0) : link->sent.back().command;
        link->sent.clear();
        return sent;
    }

    const BuddyClientSendInterface& bridge = BuddyClientSendInterface::sharedInstance();
    rdtest::ScopedConfigFolders folders;
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdgui::MainThreadLoop> loop = std::make_shared<rdgui::MainThreadLoop>();
};

TEST_F(BuddyClientSendInterfaceTest, SmartAccessIsSentAsSixOrZeroAndReturned)
{
    for (const auto& [enabled, value] : {std::pair{true, 6u}, std::pair{false, 0u}}) {
        SCOPED_TRACE(enabled);
        EXPECT_EQ(bridge.requestChangeSmartAccessInOfBuddyWithId(10, enabled), value);
        const rdhelper::BCommand sent = TakeSent();
        EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeChangeBuddy);
        EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamBuddyId).value, 10u);
        ASSERT_TRUE(sent.HasParam(CBuddyClientSend::kParamSmartAccessIn));
        EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamSmartAccessIn).value, value);
    }
}

TEST_F(BuddyClientSendInterfaceTest, EachMethodMakesItsRequestWithTheInterfacesValues)
{
    struct Case {
        const char* name;
        std::function<void()> call;
        uint8_t type;
        uint8_t param;
        std::wstring text; // empty: only present
    };
    const std::vector<Case> cases = {
        {"rename", [&] { bridge.requestRenameOfBuddyWithId(10, QString::fromUtf8("Plötter ✓")); },
         CBuddyClientSend::kTypeRenameBuddy, CBuddyClientSend::kParamName, L"Plötter ✓"},
        {"add group", [&] { bridge.requestAddGroupWithName(QStringLiteral("Büro")); }, CBuddyClientSend::kTypeAddGroup,
         CBuddyClientSend::kParamGroupName, L"Büro"},
        {"had connection", [&] { bridge.requestSetHadConnectionOfBuddyWithId(10, true); },
         CBuddyClientSend::kTypeChangeBuddy, CBuddyClientSend::kParamHadConnection, L""},
        {"note", [&] { bridge.requestChangeNoteOfBuddyWithId(10, QStringLiteral("rack 3")); },
         CBuddyClientSend::kTypeChangeBuddy, CBuddyClientSend::kParamNote, L""},
        {"password", [&] { bridge.requestChangeOfPasswordOfBuddyWithId(10, QStringLiteral("secret")); },
         CBuddyClientSend::kTypeChangeBuddy, CBuddyClientSend::kParamPassword, L""},
        {"black list", [&] { bridge.clearMachineBlackList(); }, CBuddyClientSend::kTypeClearMachineBlackList,
         CBuddyClientSend::kParamClearBlackList, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.call();
        const rdhelper::BCommand sent = TakeSent();
        EXPECT_EQ(sent.GetType(), c.type);
        EXPECT_TRUE(sent.HasParam(c.param));
        if (!c.text.empty()) {
            EXPECT_EQ(sent.GetParamString(c.param).value, c.text);
        }
    }
    bridge.requestSetHadConnectionOfBuddyWithId(10, false);
    EXPECT_FALSE(TakeSent().GetParamBool(CBuddyClientSend::kParamHadConnection).value);

    // Waking a computer does not go through the account server; a group is no computer.
    struct ItemWrapper {
        std::shared_ptr<rdgui::CBListItem> item;
        std::shared_ptr<rdgui::CBListItem> wrappedItemPtr() const { return item; }
    };
    bridge.wakeOnLan(ItemWrapper{root->FindBuddy(10)});
    bridge.wakeOnLan(ItemWrapper{root->FindGroup(1)});
    bridge.wakeOnLan(std::shared_ptr<rdgui::CBListItem>());
    EXPECT_TRUE(link->sent.empty());
}

TEST_F(BuddyClientSendInterfaceTest, AGroupNamedButNotChosenGoesToTheRequestByName)
{
    struct Case {
        const char* name;
        uint32_t groupId;
        QString groupName;
        uint32_t sentGroupId; // 0: none sent
        std::wstring sentGroupName;
    };
    const std::vector<Case> cases = {
        {"new group by name", 0, QStringLiteral("Lab"), 0, L"Lab"},
        {"known group by name", 0, QStringLiteral("friends"), 1, L""},
        {"neither", 0, QString(), 0, L""},
        {"the ID wins over a name", 1, QStringLiteral("Lab"), 1, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.requestAddBuddyWithHalvornId(0, c.groupId, c.groupName, QStringLiteral("anna@example.org"),
                                            QStringLiteral("Anna"), QString(), QStringLiteral("n"), 3);
        const rdhelper::BCommand sent = TakeSent();
        EXPECT_EQ(sent.GetType(), CBuddyClientSend::kTypeAddBuddy);
        EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamGroupId).value, c.sentGroupId);
        EXPECT_EQ(sent.GetParamString(CBuddyClientSend::kParamGroupName).value, c.sentGroupName);
        EXPECT_EQ(sent.GetParamString(CBuddyClientSend::kParamAccountName).value, L"anna@example.org");
        EXPECT_EQ(sent.GetParamString(CBuddyClientSend::kParamName).value, L"Anna");
        EXPECT_FALSE(sent.HasParam(CBuddyClientSend::kParamContactAccountId));
    }
}

TEST_F(BuddyClientSendInterfaceTest, AComputerIsAddedWithItsSmartAccessAndPassword)
{
    bridge.requestAddBuddyWithHalvornId(300000002, 1, QString(), QString(), QStringLiteral("Laptop"),
                                        QStringLiteral("pw"), QString(), 3);
    const rdhelper::BCommand sent = TakeSent();
    EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamPartner).value, 300000002u);
    EXPECT_EQ(sent.GetParamU32(CBuddyClientSend::kParamSmartAccessIn).value, 3u);
    EXPECT_TRUE(sent.HasParam(CBuddyClientSend::kParamPassword));
}

} // namespace
} // namespace buddyclientsendinterfacetest
