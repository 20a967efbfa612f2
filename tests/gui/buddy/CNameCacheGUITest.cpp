// The interface's name cache: names come from the contacts list only, and a name request of
// another process is answered to the desktop processes with the contact's and the computer's name.
#include "gui/buddy/CNameCacheGUI.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "support/BuddyListTree.h"
#include "support/FakeInterProcess.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace cnamecacheguitest {
namespace {

using rdgui::CNameCacheGUI;
using rdshared::CNameCache;

constexpr uint32_t kShared = 300000002; // a computer of the list and a machine of a contact
constexpr uint32_t kComputerOnly = 300000003;

class NameCacheTest : public testing::Test {
protected:
    NameCacheTest()
    {
        CNameCache::ResetInstanceForTesting();
        rdtest::AddComputer(*root, 1, 11, kShared, L"Office PC");
        rdtest::AddComputer(*root, 1, 12, kComputerOnly, L"Laptop");
        rdgui::tMachineRecord machine;
        machine.BuddyId = rdtest::AddContact(*root, 2, 900, L"Anna");
        machine.HalvornId = kShared;
        root->AddMachine(machine);
        rdgui::ListRootInstance.Set(root);
        rdshared::InterProcessSharedInstance.Set(link);
    }
    ~NameCacheTest() override
    {
        rdshared::InterProcessSharedInstance.Reset();
        rdgui::ListRootInstance.Reset();
        CNameCache::ResetInstanceForTesting();
    }

    static rdhelper::BCommand Request(const std::vector<uint8_t>& idBytes)
    {
        rdhelper::BCommand request(CNameCache::Control_NameCacheRequest, rdhelper::BCommand::ClassIpcControl);
        request.SetParam(CNameCache::ParamId, idBytes.data(), int32_t(idBytes.size()));
        return request;
    }

    std::shared_ptr<rdgui::CBListRoot> root = std::make_shared<rdgui::CBListRoot>();
    std::shared_ptr<rdtest::FakeInterProcess> link = std::make_shared<rdtest::FakeInterProcess>();
};

TEST_F(NameCacheTest, ARequestIsAnsweredToTheDesktopProcessesWithBothNames)
{
    ASSERT_TRUE(CNameCacheGUI::Create());
    const auto cache = CNameCacheGUI::GetInstance();
    ASSERT_TRUE(cache);
    struct Case {
        std::vector<uint8_t> idBytes;
        uint32_t id;
        std::wstring contact;
        std::wstring computer;
    };
    const std::vector<Case> cases = {
        {{0x02, 0xa3, 0xe1, 0x11}, kShared, L"Anna", L"Office PC"},
        {{0x03, 0xa3, 0xe1, 0x11, 0xff}, kComputerOnly, L"", L"Laptop"}, // bytes past the fourth ignored
        {{0x02, 0xa3, 0xe1}, 0, L"", L""},                                // too short: ID 0
        {{0x09, 0x00, 0x00, 0x00}, 9, L"", L""},                           // not in the list
    };
    for (const Case& c : cases) {
        link->sent.clear();
        cache->Received_NameCacheRequest(Request(c.idBytes));
        SCOPED_TRACE(c.id);
        ASSERT_EQ(link->sent.size(), 1u);
        const auto& sent = link->sent[0];
        EXPECT_EQ(sent.destinationMask, 4u);
        EXPECT_FALSE(sent.hadCallback);
        EXPECT_EQ(sent.command.GetType(), CNameCache::Control_NameCachePush);
        EXPECT_EQ(sent.command.GetParamU8(rdhelper::BCommand::ParamCommandClass).value, rdhelper::BCommand::ClassIpcControl);
        EXPECT_EQ(sent.command.GetParamU32(CNameCache::ParamId).value, c.id);
        const auto contact = sent.command.GetParam(CNameCache::ParamContactName);
        const auto computer = sent.command.GetParam(CNameCache::ParamComputerName);
        EXPECT_EQ(contact.length, 2 * (c.contact.size() + 1)) << "UTF-16 with its terminator";
        EXPECT_EQ(computer.length, 2 * (c.computer.size() + 1));
        EXPECT_EQ(rdhelper::Utf16BufferToWString(contact, true), c.contact);
        EXPECT_EQ(rdhelper::Utf16BufferToWString(computer, true), c.computer);
    }
    // The session code's lookup prefers the computer's name to the contact's.
    EXPECT_EQ(cache->GetName(kShared, true), L"Office PC");
}

TEST_F(NameCacheTest, WithoutTheListOrTheLinkThereAreNoNames)
{
    ASSERT_TRUE(CNameCacheGUI::Create());
    const auto first = CNameCache::GetInstance();
    EXPECT_FALSE(CNameCacheGUI::Create());
    EXPECT_EQ(CNameCache::GetInstance(), first);

    rdgui::ListRootInstance.Reset();
    for (const uint32_t id : {kShared, kComputerOnly, 0u})
        EXPECT_EQ(first->GetName(id, true), L"") << id;
    first->Received_NameCacheRequest(Request({0x02, 0xa3, 0xe1, 0x11}));
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(rdhelper::Utf16BufferToWString(link->sent[0].command.GetParam(CNameCache::ParamComputerName), true), L"");

    rdshared::InterProcessSharedInstance.Reset();
    first->Received_NameCacheRequest(Request({0x02, 0xa3, 0xe1, 0x11}));
    EXPECT_EQ(link->sent.size(), 1u) << "no link, no answer";
}

} // namespace
} // namespace cnamecacheguitest
