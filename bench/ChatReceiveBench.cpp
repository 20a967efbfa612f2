// 10 000 received chat messages over 1 000 chats, as the account server relays them (type 31,
// without routing parameters), through the receiver, the chat table and the chat processor to
// windows that draw nothing; the senders' names are looked up in a loaded contacts list of 1 000
// and of 10 000 contacts. Beside it, the same commands deserialised and each message appended to
// its chat in a std::map. Target: within 3 times the yardstick's time at both list sizes.
//
// Incoming messages may open at most 32 chats at once, so the 1 000 chats arrive in rounds of 20:
// each round's chats take ten messages each, interleaved, and the user then closes them. Closing
// (and the yardstick's clearing of its map) is outside both times. A quarter of the chats have two
// partners who take turns; the rest one. Finding a chat by its members among many is in
// ChatTableBench.
#include "../tests/support/BuddyListFixture.h"
#include "../tests/support/TestUserSettings.h"
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "core/ModuleType.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyChatProcessor.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/ChatManager.h"
#include "gui/buddy/IBuddyChatWindow.h"
#include "gui/buddy/LegacyBuddyListAccessFuncs.h"
#include "gui/buddy/LegacyChatCommand.h"
#include "gui/buddy/ReceiveLegacyChatCommands.h"
#include "gui/shell/CMainWindow.h"
#include "gui/shell/GuiSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/shell/IMainWindowController.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace rdgui;
using ChatLogic::ChatManager;
using ChatLogic::ChatManagerTypes::ChatRecipient;
using ChatLogic::LegacyChatCommandData;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kOwnAccount = 4711;
constexpr uint32_t kOwnHalvornId = 299999999;
constexpr uint32_t kChats = 1000;
constexpr uint32_t kMessagesPerChat = 10;
constexpr uint32_t kChatsPerRound = 20;
constexpr uint32_t kContactsPerGroup = 100;
static_assert(kChatsPerRound < ChatLogic::ReceiveLegacyChatCommands::kMaxIncomingChats);

uint32_t ContactAccount(uint32_t i) { return 100000 + i; }
uint32_t ContactHalvornId(uint32_t i) { return 300000000 + i; }
uint32_t ChatId(uint32_t chat) { return 7000000 + chat * 4099; }

// Contacts with an alias of the user's own, each signed in on a machine: the processor shows the
// alias in place of the name the sender gave.
std::shared_ptr<rdhelper::BCommand> ContactsList(uint32_t contacts)
{
    rdtest::BuddyListWriter writer;
    for (uint32_t g = 1; g <= (contacts + kContactsPerGroup - 1) / kContactsPerGroup; ++g) {
        tGroupRecord group;
        group.groupId = g;
        group.name = L"Group " + std::to_wstring(g);
        writer.Group(group);
    }
    for (uint32_t i = 0; i < contacts; ++i) {
        tBuddyRecord contact;
        contact.BuddyId = i + 1;
        contact.GroupId = 1 + i / kContactsPerGroup;
        contact.AccountId = ContactAccount(i);
        contact.BuddyAlias = L"Contact " + std::to_wstring(i);
        contact.BuddyLogin = L"contact" + std::to_wstring(i) + L"@example.org";
        writer.Buddy(contact);
        tMachineRecord machine;
        machine.BuddyId = contact.BuddyId;
        machine.HalvornId = ContactHalvornId(i);
        machine.BuddySessionId = 500000 + i;
        machine.OnlineState = 1;
        writer.Machine(machine);
    }
    return rdtest::BuddyListWriter::ListCommand(8, kOwnAccount, writer.Data());
}

// A message from one partner to the others and to us, as the relay delivers it.
rdhelper::BCommand Relayed(uint32_t chat, uint32_t sender, const std::vector<uint32_t>& partners, uint32_t n)
{
    LegacyChatCommandData data;
    data.kind = uint32_t(ChatLogic::LegacyChatCommandKind::Message);
    data.senderAccountId = ContactAccount(sender);
    data.senderHalvornId = ContactHalvornId(sender);
    data.displayName = L"contact" + std::to_wstring(sender);
    data.chatId = ChatId(chat);
    data.text = L"Message " + std::to_wstring(n) + L" in chat " + std::to_wstring(chat) + L", a line of chat";
    data.timeText = ChatLogic::LegacyChatTimeText(boost::posix_time::ptime(boost::gregorian::date(2026, 12, 31)) +
                                                  boost::posix_time::seconds(chat * 60 + n));
    data.accountIds.push_back(kOwnAccount);
    data.halvornIds.push_back(0);
    for (const uint32_t partner : partners)
        if (partner != sender) {
            data.accountIds.push_back(ContactAccount(partner));
            data.halvornIds.push_back(0);
        }
    rdhelper::BCommand command = ChatLogic::MakeLegacyChatCommand();
    ChatLogic::WriteLegacyChatCommand(data, command);
    command.RemoveRoutingParams();
    return command;
}

// What the processor counts on a window; a window draws nothing.
struct Shown {
    uint64_t messages = 0;
    uint64_t nameChars = 0;
    uint32_t windows = 0;
};

class QuietWindow : public IBuddyChatWindow {
public:
    QuietWindow(uint32_t chatId, Shown& shown) : m_chatId(int(chatId)), m_shown(shown) { ++m_shown.windows; }
    // As the real window: a closed chat leaves the table.
    ~QuietWindow() override { ChatManager::GetInstance()->RemoveChat(uint32_t(m_chatId)); }

    void AttachToWindow(uint64_t) override {}
    void SetWeakSelf(const std::weak_ptr<IBuddyChatWindow>&) override {}
    void SetChatID(int chatId) override { m_chatId = chatId; }
    int GetChatID() const override { return m_chatId; }
    void SetStartChatOnSend(bool start) override { m_startChat = start; }
    bool GetStartChatOnSend() const override { return m_startChat; }
    std::vector<ChatRecipient> GetParticipants() const override { return {}; }
    bool IsSingleIdPartnerChat() const override { return false; }
    bool IsOwnIdentityIdOnly() const override { return false; }
    void SendChatMessage(const std::wstring&) override {}
    void SetParticipants(const std::vector<ChatRecipient>&) override {}
    void AddParticipant(const ChatRecipient&) override {}
    void PresentWindow(bool) override {}
    void ResetStartChat() override {}
    void RefreshWindow() override {}
    void ChatMessage(const ChatRecipient& sender, const std::wstring&, const std::wstring&, bool) override
    {
        ++m_shown.messages;
        m_shown.nameChars += sender.displayName.size();
    }
    void ParticipantLeft(const ChatRecipient&) override {}
    void DisableSending() override {}
    void EnableSending() override {}
    bool HandleServerResponse(int, int, int) override { return false; }

private:
    int m_chatId;
    bool m_startChat = true;
    Shown& m_shown;
};

class Controller : public IMainWindowController {
public:
    void PostNotification(const std::wstring&, const std::wstring&, const UserInfo&) override {}
    void ShowWindow() override {}
    void BringToFront() override {}
    void Miniaturize() override {}
    void Deminiaturize() override {}
    bool IsVisible() const override { return true; }
    int32_t WindowNumber() const override { return 1; }
    void ShowProxyAuthentification(const std::wstring&, const std::wstring&, const std::wstring&,
                                   ProxyCallback) override
    {
    }
};

// The yardstick's record of a message.
struct Line {
    uint32_t senderAccount;
    std::wstring senderName;
    std::wstring time;
    std::wstring text;
};

// One list size: the signed-in GUI with its list, the processor and a receiver that knows the
// own account, and the commands in the order they arrive, by round. The processor's own receiver
// is given no account access, and in the full edition it then leaves the chat table alone; a
// receiver that has it takes the heavier path through the table.
class Fixture {
public:
    explicit Fixture(uint32_t contacts)
    {
        rdhelper::SetModuleType(1);
        settings->SetProperty(rdclientbase::ClientSettingsKeys::kClientIdOfSession, int32_t(kOwnHalvornId), false,
                              rdhelper::ChangedByLogic);
        settings->SetProperty(rdshared::UserSettingsKeys::BuddyLoginState, true, false, rdhelper::ChangedByLogic);
        rdshared::UserSettingsInstance.Set(settings);
        CMainThreadCall::SetLoop(loop);
        mainWindow->SetMainWindowController(&controller);
        MainWindowInstance.Set(mainWindow);

        root->SetLoggedInAccount(kOwnAccount, 0, 0, L"owner@example.org");
        ListRootInstance.Set(root);
        CBuddyClientReceive::UpdateBuddylist(*ContactsList(contacts), true, false);
        if (!root->FindContact(ContactAccount(contacts - 1)))
            throw std::runtime_error("the contacts list did not load");

        CBuddyChatProcessor::SetWindowFactory(
            [this](uint32_t chatId) { return std::make_shared<QuietWindow>(chatId, shown); });
        CBuddyChatProcessor::Create();
        access->GetOwnAccountInfo = [this](ChatLogic::OwnAccountInfo& info) {
            info.accountId = root->GetLoggedInAccountID();
            info.displayName = L"Owner";
            info.fallbackName = L"owner@example.org";
            return info.accountId != 0;
        };
        receiver = ChatLogic::ReceiveLegacyChatCommands::Create(access, [](ChatLogic::eLegacyChatEvent event,
                                                                           const void* record) {
            CBuddyChatProcessor::ChatCommandReceived(int(event), record);
        });

        // Partners spread over the whole list, distinct per round so that no two open chats have
        // the same members.
        for (uint32_t first = 0; first < kChats; first += kChatsPerRound) {
            std::vector<rdhelper::BCommand>& round = rounds.emplace_back();
            for (uint32_t n = 0; n < kMessagesPerChat; ++n)
                for (uint32_t chat = first; chat < first + kChatsPerRound; ++chat) {
                    std::vector<uint32_t> partners{chat * 7919 % contacts};
                    if (chat % 4 == 3)
                        partners.push_back((chat * 7919 + contacts / 2) % contacts);
                    round.push_back(Relayed(chat, partners[n % partners.size()], partners, n));
                }
        }
    }

    ~Fixture()
    {
        receiver.reset();
        CBuddyChatProcessor::Destroy();
        CBuddyChatProcessor::SetWindowFactory({});
        ListRootInstance.Reset();
        MainWindowInstance.Reset();
        mainWindow->SetMainWindowController(nullptr);
        CMainThreadCall::SetLoop(nullptr);
        rdshared::UserSettingsInstance.Reset();
    }

    // Every round through the receiver, its chats closed after it; the rounds' time.
    Clock::duration Ours()
    {
        const Shown before = shown;
        Clock::duration spent{};
        const auto table = ChatManager::GetInstance();
        for (uint32_t r = 0; r < rounds.size(); ++r) {
            const auto start = Clock::now();
            for (const rdhelper::BCommand& command : rounds[r])
                receiver->ProcessCommand(command);
            spent += Clock::now() - start;
            // The round's chats went through the table, and closing them leaves it.
            const uint32_t first = ChatId(r * kChatsPerRound);
            if (!table->HasChat(first))
                throw std::runtime_error("a chat did not reach the chat table");
            CBuddyChatProcessor::GetInstance()->CloseChats(false);
            if (table->HasChat(first))
                throw std::runtime_error("a closed chat stayed in the chat table");
        }
        if (shown.messages - before.messages != kChats * kMessagesPerChat || shown.windows - before.windows != kChats ||
            shown.nameChars == before.nameChars)
            throw std::runtime_error("not every message reached a window of its own chat");
        return spent;
    }

    Clock::duration Yardstick()
    {
        Clock::duration spent{};
        uint64_t lines = 0;
        for (const auto& round : rounds) {
            const auto start = Clock::now();
            for (const rdhelper::BCommand& command : round) {
                LegacyChatCommandData data;
                if (!LegacyChatCommandData::TryDeserializeLegacyChatCommand(command, data))
                    throw std::runtime_error("a command did not parse");
                chats[data.chatId].push_back(Line{data.senderAccountId, std::move(data.displayName),
                                                  std::move(data.timeText), std::move(data.text)});
            }
            spent += Clock::now() - start;
            for (const auto& [id, chat] : chats)
                lines += chat.size();
            chats.clear();
        }
        if (lines != kChats * kMessagesPerChat)
            throw std::runtime_error("the yardstick lost messages");
        return spent;
    }

private:
    std::shared_ptr<rdtest::TestUserSettings> settings = std::make_shared<rdtest::TestUserSettings>();
    std::shared_ptr<MainThreadLoop> loop = std::make_shared<MainThreadLoop>();
    Controller controller;
    std::shared_ptr<CMainWindow> mainWindow = CMainWindow::Create();
    std::shared_ptr<CBListRoot> root = std::make_shared<CBListRoot>();
    std::shared_ptr<ChatLogic::LegacyBuddyListAccessFuncs> access =
        std::make_shared<ChatLogic::LegacyBuddyListAccessFuncs>();
    std::shared_ptr<ChatLogic::ReceiveLegacyChatCommands> receiver;
    Shown shown;
    std::vector<std::vector<rdhelper::BCommand>> rounds;
    std::map<uint32_t, std::vector<Line>> chats;
};

void BM_ReceivePaired(benchmark::State& state)
{
    Fixture f(uint32_t(state.range(0)));
    f.Ours();
    f.Yardstick();
    Clock::duration yardstickTotal{};
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, [&] { return f.Ours(); }, [&] {
        const Clock::duration spent = f.Yardstick();
        yardstickTotal += spent;
        return spent;
    });
    // Each group runs each side twice.
    const double messages = double(state.iterations()) * 2 * kChats * kMessagesPerChat;
    if (messages > 0) {
        state.counters["ours_us_per_message"] = std::chrono::duration<double, std::micro>(oursTotal).count() / messages;
        state.counters["yardstick_us_per_message"] =
            std::chrono::duration<double, std::micro>(yardstickTotal).count() / messages;
    }
}
BENCHMARK(BM_ReceivePaired)->Name("receive/paired")->Arg(1000)->Arg(10000)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(
        argc, argv,
        {{"receive/paired/1000", "10 000 chat messages received, 1 000 contacts, beside parse + std::map", 3},
         {"receive/paired/10000", "10 000 chat messages received, 10 000 contacts, beside parse + std::map", 3}});
}
