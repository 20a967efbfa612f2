// The contacts list as the interface hears and copies it, beside plain containers:
// - one presence push (a computer's new state, a type-9 command) in a list of 10 000 contacts and
//   10 000 computers, through the receiver's dispatch, the tree and the interface's listener to
//   one observer of the notification centre, beside a find-and-update of the same record in a
//   std::unordered_map followed by one call of a boost::signals2 signal with one slot. Target:
//   within 10 times. The command is aimed at its computer between calls, outside ours' time.
// - a copy of the same tree for the chat's list (groups, contacts and their machines; no
//   computers) through the items' Clone with that filter, beside a deep copy of the same tree held
//   as plain nested vectors that leaves out the same items. Target: within 3 times. The copies'
//   teardown is outside both times.
// Each pair runs in alternating batches (support/PairedBatches.h); the verdicts are printed last.
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "gui/buddy/BListComputer.h"
#include "gui/buddy/BListContact.h"
#include "gui/buddy/CBListGroup.h"
#include "gui/buddy/CBListMachine.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"
#include "ui/qt/account/BuddyClientNotificationNames.h"
#include "ui/qt/account/BuddyClientReceiveListener.h"
#include "ui/qt/kit/NamedNotificationCenter.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <boost/signals2/signal.hpp>

#include <QString>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace rdgui;
using Receive = CBuddyClientReceive;

constexpr uint32_t kAccountId = 4711;
constexpr uint32_t kContacts = 10000;
constexpr uint32_t kContactsPerGroup = 100;
constexpr int32_t kComputerOnline = 2;

uint32_t ContactBuddyId(uint32_t i) { return 2 * i + 1; }
uint32_t ComputerBuddyId(uint32_t i) { return 2 * i + 2; }
uint32_t HalvornId(uint32_t i) { return 300000000 + i; }
uint32_t SessionId(uint32_t i) { return 500000 + i; }

// 100 groups; per contact its record, the machine it is signed in on and a computer of the same
// Halvorn ID, online.
std::shared_ptr<CBListRoot> MakeTree()
{
    auto root = std::make_shared<CBListRoot>();
    root->SetLoggedInAccount(kAccountId, 0, 0, L"owner");
    for (uint32_t g = 1; g <= kContacts / kContactsPerGroup; ++g) {
        tGroupRecord group;
        group.groupId = g;
        group.name = L"Group " + std::to_wstring(g);
        root->AddGroup(group);
    }
    for (uint32_t i = 0; i < kContacts; ++i) {
        const uint32_t groupId = 1 + i / kContactsPerGroup;
        tBuddyRecord contact;
        contact.BuddyId = ContactBuddyId(i);
        contact.GroupId = groupId;
        contact.AccountId = 100000 + i;
        contact.BuddyAlias = L"Contact " + std::to_wstring(i);
        contact.BuddyLogin = L"contact" + std::to_wstring(i) + L"@example.org";
        contact.SupportedFeatures = 0x1f;
        root->AddBuddy(contact);
        tMachineRecord machine;
        machine.BuddyId = contact.BuddyId;
        machine.HalvornId = HalvornId(i);
        machine.BuddySessionId = SessionId(i);
        machine.OnlineState = 1 + i % 3;
        root->AddMachine(machine);
        tBuddyRecord computer;
        computer.BuddyId = ComputerBuddyId(i);
        computer.GroupId = groupId;
        computer.HalvornId = HalvornId(i);
        computer.BuddyAlias = L"Computer " + std::to_wstring(i);
        computer.State = kComputerOnline;
        root->AddBuddy(computer);
    }
    if (root->GetItemCount() != kContacts / kContactsPerGroup + 3 * kContacts)
        throw std::runtime_error("the tree did not build whole");
    return root;
}

// Every computer in turn, in a scattered order; each round flips the state, so that every push
// changes the tree and is reported.
std::vector<uint32_t> ScatteredOrder()
{
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < kContacts; ++i)
        order.push_back((i * 7919u) % kContacts);
    return order;
}

int32_t StateOfRound(size_t call) { return (call / kContacts) % 2 == 0 ? 1 : kComputerOnline; }

struct PresenceFixture {
    PresenceFixture() : root(MakeTree()), order(ScatteredOrder())
    {
        Aim(0);
        for (uint32_t i = 0; i < kContacts; ++i)
            states.emplace(ComputerBuddyId(i),
                           CBListRoot::ComputerState{ComputerBuddyId(i), kComputerOnline, std::nullopt, std::nullopt});
        yardstickConnection = yardstickSignal.connect([this](Receive::eCmd, void* payload) {
            yardstickHeard += static_cast<const CBListRoot::ComputerState*>(payload)->buddyId != 0;
        });
    }

    // The push of call k, made between calls: a pushed command reaches the receiver just read.
    void Aim(size_t k)
    {
        push->SetParamU32(18, ComputerBuddyId(order[k % kContacts]));
        push->SetParamU32(25, uint32_t(StateOfRound(k)));
    }

    std::shared_ptr<CBListRoot> root;
    std::vector<uint32_t> order;
    std::shared_ptr<rdhelper::BCommand> push = std::make_shared<rdhelper::BCommand>(9, rdhelper::BCommand::ClassAccount);
    std::unordered_map<uint32_t, CBListRoot::ComputerState> states;
    Receive::Signal yardstickSignal;
    boost::signals2::scoped_connection yardstickConnection;
    size_t yardstickHeard = 0;
    // The next call of each side, kept across runs: the tree keeps the states the last run left.
    size_t oursNext = 0;
    size_t yardstickNext = 0;
};

PresenceFixture& Presence()
{
    static PresenceFixture fixture;
    return fixture;
}

void BM_PresencePushPaired(benchmark::State& state)
{
    PresenceFixture& f = Presence();
    ListRootInstance.Set(f.root);
    BuddyClientReceiveListener listener;
    size_t heard = 0;
    auto& center = NamedNotificationCenter::defaultCenter();
    const auto observer = center.addObserver(QString::fromLatin1(buddynotifications::kState),
                                             [&heard](const QString&, const QVariantMap& userInfo) {
                                                 heard += !userInfo.isEmpty();
                                             });
    const size_t firstCall = f.oursNext;
    rdbench::RunPairedBatches(
        state, 1000, 0,
        [&f] {
            Receive::ProcessCommand(f.push);
            f.oursNext++;
        },
        [&f] {
            const size_t k = f.yardstickNext++;
            const auto found = f.states.find(ComputerBuddyId(f.order[k % kContacts]));
            if (found == f.states.end())
                throw std::runtime_error("no computer of that ID");
            found->second.state = StateOfRound(k);
            f.yardstickSignal(Receive::eState, &found->second);
        },
        [&f] { f.Aim(f.oursNext); });
    center.removeObserver(observer);
    ListRootInstance.Reset();
    if (heard != f.oursNext - firstCall || f.yardstickHeard != f.yardstickNext)
        throw std::runtime_error("a push was not heard");
}
BENCHMARK(BM_PresencePushPaired)->Name("presence-push/paired/10000")->MinTime(1.0);

// The yardstick's tree: the items' own fields in nested vectors.
struct PlainItem {
    uint32_t type = 0;
    uint32_t id = 0;
    std::wstring name;
    std::wstring displayName;
    tConnectionProperties connectionProperties;
    uint32_t accountId = 0;
    uint32_t halvornId = 0;
    uint32_t sessionId = 0;
    int32_t state = 0;
    std::wstring login;
    std::vector<PlainItem> children;
};

PlainItem Plain(const CBListItem& item)
{
    PlainItem plain;
    plain.type = item.GetType();
    plain.id = item.GetID();
    plain.name = item.GetName();
    plain.displayName = item.GetDisplayName();
    plain.connectionProperties = item.GetConnectionProperties();
    plain.halvornId = item.GetHalvornID();
    if (const auto* contact = dynamic_cast<const BListContact*>(&item)) {
        plain.accountId = contact->GetAccountID();
        plain.login = contact->GetBuddyLogin();
    }
    if (const auto* machine = dynamic_cast<const CBListMachine*>(&item)) {
        plain.sessionId = machine->GetSessionID();
        plain.state = machine->GetOnlineState();
    }
    for (uint32_t c = 0; c < item.GetChildCount(); ++c)
        plain.children.push_back(Plain(*item.GetChild(c)));
    return plain;
}

bool ChatTakes(uint32_t type) { return type != CBListItem::Computer; }

// A copy of the item's fields and of the children the chat takes.
PlainItem PlainCopy(const PlainItem& item)
{
    PlainItem copy;
    copy.type = item.type;
    copy.id = item.id;
    copy.name = item.name;
    copy.displayName = item.displayName;
    copy.connectionProperties = item.connectionProperties;
    copy.accountId = item.accountId;
    copy.halvornId = item.halvornId;
    copy.sessionId = item.sessionId;
    copy.state = item.state;
    copy.login = item.login;
    copy.children.reserve(item.children.size());
    for (const PlainItem& child : item.children)
        if (ChatTakes(child.type))
            copy.children.push_back(PlainCopy(child));
    return copy;
}

size_t CountItems(const CBListItem& item)
{
    size_t count = 1;
    for (uint32_t c = 0; c < item.GetChildCount(); ++c)
        count += CountItems(*item.GetChild(c));
    return count;
}

size_t CountItems(const PlainItem& item)
{
    size_t count = 1;
    for (const PlainItem& child : item.children)
        count += CountItems(child);
    return count;
}

struct CloneFixture {
    CloneFixture() : root(MakeTree())
    {
        for (uint32_t g = 0; g < root->GetChildCount(); ++g)
            plainGroups.push_back(Plain(*root->GetChild(g)));
    }
    std::shared_ptr<CBListRoot> root;
    std::vector<PlainItem> plainGroups;
    const CBListItem::Filter chat = [](const std::shared_ptr<CBListItem>& item) { return ChatTakes(item->GetType()); };
};

using Clock = std::chrono::steady_clock;

CloneFixture& Clones()
{
    static CloneFixture fixture;
    return fixture;
}

void BM_ChatClonePaired(benchmark::State& state)
{
    CloneFixture& f = Clones();
    // Groups, contacts and machines.
    const size_t expected = kContacts / kContactsPerGroup + 2 * kContacts;
    Clock::duration teardown{};
    const auto ours = [&] {
        std::vector<std::shared_ptr<CBListItem>> copies;
        copies.reserve(f.root->GetChildCount());
        const auto start = Clock::now();
        for (uint32_t g = 0; g < f.root->GetChildCount(); ++g)
            copies.push_back(f.root->GetChild(g)->Clone({}, &f.chat));
        const Clock::duration spent = Clock::now() - start;
        size_t items = 0;
        for (const auto& copy : copies)
            items += CountItems(*copy);
        if (items != expected)
            throw std::runtime_error("the clone is not the chat's list");
        const auto gone = Clock::now();
        copies.clear();
        teardown += Clock::now() - gone;
        return spent;
    };
    const auto yardstick = [&] {
        std::vector<PlainItem> copies;
        copies.reserve(f.plainGroups.size());
        const auto start = Clock::now();
        for (const PlainItem& group : f.plainGroups)
            copies.push_back(PlainCopy(group));
        benchmark::DoNotOptimize(copies.data());
        const Clock::duration spent = Clock::now() - start;
        size_t items = 0;
        for (const auto& copy : copies)
            items += CountItems(copy);
        if (items != expected)
            throw std::runtime_error("the plain copy is not the chat's list");
        return spent;
    };
    ours();
    yardstick();
    teardown = {};
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, ours, yardstick);
    const double copies = double(state.iterations()) * 2;
    if (copies > 0) {
        state.counters["ours_clone_ms"] = std::chrono::duration<double, std::milli>(oursTotal).count() / copies;
        state.counters["teardown_ms"] = std::chrono::duration<double, std::milli>(teardown).count() / copies;
    }
}
BENCHMARK(BM_ChatClonePaired)->Name("chat-clone/paired/10000")->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    return rdbench::RunWithTargets(
        argc, argv,
        {
            {"presence-push/paired/10000/", "presence push at 10 000 contacts beside unordered_map + signals2", 10},
            {"chat-clone/paired/10000/", "chat clone of 10 000 contacts beside a plain copy", 3},
        });
}
