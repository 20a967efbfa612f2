// The contacts list beside plain containers:
// - a whole list of 1 000 and 10 000 contacts, each with a computer of its own and the machine it
//   is signed in on, loaded through the list update into a fresh tree, beside parsing the same
//   bytes into flat vectors of records with one std::unordered_map insert per record. Target:
//   within 5 times the yardstick's time at both sizes. The tree's and the vectors' teardown are
//   outside both times; they are shown beside, per contact, with their growth from 1 000 to
//   10 000 contacts. Target: ours' teardown per contact grows within 1.5 times, as the
//   yardstick's does.
// - one presence change (a machine's online state by its session ID) in a tree of 10 000 contacts,
//   beside a find-and-update of the same record in a std::unordered_map. Target: within 10 times.
// - the group-key decryption of the list's passwords and notes through the list root, beside raw
//   Crypto++ AES-CBC (a key schedule, the IV in front, PKCS #7 padding) of the same messages with
//   the same keys. Target: within 1.5 times.
// Each pair runs in alternating batches (support/PairedBatches.h); the verdicts are printed last.
#include "../tests/support/BuddyListFixture.h"
#include "core/BCommand.h"
#include "core/CLogging.h"
#include "crypto/BuddyDataEncryption.h"
#include "crypto/CryptoKeyAES.h"
#include "crypto/StoredDataEncryption.h"
#include "gui/buddy/BuddyListReader.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/shell/GuiSingletons.h"

#include "support/PairedBatches.h"
#include "support/TargetVerdicts.h"

#include <benchmark/benchmark.h>
#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace rdgui;
using rdtest::BuddyListWriter;

constexpr uint32_t kAccountId = 4711;
constexpr uint32_t kContactsPerGroup = 100;

uint32_t ContactBuddyId(uint32_t i) { return 2 * i + 1; }
uint32_t ComputerBuddyId(uint32_t i) { return 2 * i + 2; }
uint32_t HalvornId(uint32_t i) { return 300000000 + i; }
uint32_t SessionId(uint32_t i) { return 500000 + i; }

// A list as the server sends it after a sign-in: the groups first, then per contact its record,
// its machine and a computer of the same Halvorn ID.
std::vector<uint8_t> WholeList(uint32_t contacts)
{
    BuddyListWriter writer;
    const uint32_t groups = (contacts + kContactsPerGroup - 1) / kContactsPerGroup;
    for (uint32_t g = 1; g <= groups; ++g) {
        tGroupRecord group;
        group.groupId = g;
        group.name = L"Group " + std::to_wstring(g);
        group.expandState = g % 2;
        writer.Group(group);
    }
    for (uint32_t i = 0; i < contacts; ++i) {
        const uint32_t groupId = 1 + i / kContactsPerGroup;
        tBuddyRecord contact;
        contact.BuddyId = ContactBuddyId(i);
        contact.GroupId = groupId;
        contact.AccountId = 100000 + i;
        contact.BuddyAlias = L"Contact " + std::to_wstring(i);
        contact.BuddyLogin = L"contact" + std::to_wstring(i) + L"@example.org";
        contact.SupportedFeatures = 0x1f;
        writer.Buddy(contact);
        tMachineRecord machine;
        machine.BuddyId = contact.BuddyId;
        machine.HalvornId = HalvornId(i);
        machine.BuddySessionId = SessionId(i);
        machine.OnlineState = 1 + i % 3;
        writer.Machine(machine);
        tBuddyRecord computer;
        computer.BuddyId = ComputerBuddyId(i);
        computer.GroupId = groupId;
        computer.HalvornId = HalvornId(i);
        computer.BuddyAlias = L"Computer " + std::to_wstring(i);
        computer.State = 2;
        computer.SmartAccessRightsIncoming = 3;
        computer.connectionProperties.values[0] = 1;
        writer.Buddy(computer);
    }
    return writer.Data();
}

std::shared_ptr<CBListRoot> NewRoot()
{
    auto root = std::make_shared<CBListRoot>();
    root->SetLoggedInAccount(kAccountId, 0, 0, L"owner");
    return root;
}

using Clock = std::chrono::steady_clock;

// Ours: the list update into a fresh tree. The time of the update alone; the tree goes after it.
Clock::duration LoadOurs(const rdhelper::BCommand& command, uint32_t expectedItems, Clock::duration& teardown)
{
    auto root = NewRoot();
    ListRootInstance.Set(root);
    const auto start = Clock::now();
    CBuddyClientReceive::UpdateBuddylist(command, true, false);
    const auto loaded = Clock::now() - start;
    ListRootInstance.Reset();
    if (root->GetItemCount() != expectedItems)
        throw std::runtime_error("the list did not load whole");
    const auto gone = Clock::now();
    root.reset();
    teardown += Clock::now() - gone;
    return loaded;
}

// The yardstick: the same bytes read into flat records, each inserted once into a map by its ID.
struct FlatList {
    std::vector<tGroupRecord> groups;
    std::vector<tBuddyRecord> buddies;
    std::vector<tMachineRecord> machines;
    std::unordered_map<uint32_t, uint32_t> groupById;
    std::unordered_map<uint32_t, uint32_t> buddyById;
    std::unordered_map<uint32_t, uint32_t> machineBySession;
};

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::wstring Utf16(const uint8_t* p, uint32_t length)
{
    std::wstring text;
    text.reserve(length / 2);
    for (uint32_t i = 0; i + 1 < length; i += 2) {
        const wchar_t c = wchar_t(p[i] | p[i + 1] << 8);
        if (c == 0)
            break;
        text.push_back(c);
    }
    return text;
}

void ParseFlat(const std::vector<uint8_t>& data, FlatList& list)
{
    const uint8_t* p = data.data();
    const uint8_t* const end = p + data.size();
    while (p < end) {
        const uint8_t kind = *p++;
        tGroupRecord group;
        tBuddyRecord buddy;
        tMachineRecord machine;
        // Properties until the next kind byte: no property of these records has a kind's number.
        while (p < end && *p != BuddyListReader::kKindBuddy && *p != BuddyListReader::kKindGroup &&
               *p != BuddyListReader::kKindMachine) {
            const uint8_t id = *p;
            const uint32_t length = Le32(p + 1);
            const uint8_t* value = p + 5;
            p = value + length;
            const uint32_t number = length == 4 ? Le32(value) : 0;
            if (kind == BuddyListReader::kKindGroup) {
                switch (id) {
                case 17: group.groupId = number; break;
                case 10: group.name = Utf16(value, length); break;
                case 65: group.expandState = number; break;
                default: break;
                }
            } else if (kind == BuddyListReader::kKindBuddy) {
                switch (id) {
                case 18: buddy.BuddyId = number; break;
                case 17: buddy.GroupId = number; break;
                case 7: buddy.HalvornId = number; break;
                case 24: buddy.AccountId = number; break;
                case 9: buddy.BuddyAlias = Utf16(value, length); break;
                case 8: buddy.BuddyLogin = Utf16(value, length); break;
                case 40: buddy.SupportedFeatures = number; break;
                case 25: buddy.State = number; break;
                case 28: buddy.SmartAccessRightsIncoming = number; break;
                case 57: buddy.connectionProperties.values[0] = int32_t(number); break;
                default: break;
                }
            } else {
                switch (id) {
                case 18: machine.BuddyId = number; break;
                case 7: machine.HalvornId = number; break;
                case 26: machine.BuddySessionId = number; break;
                case 39: machine.OnlineState = number; break;
                default: break;
                }
            }
        }
        if (kind == BuddyListReader::kKindGroup) {
            list.groupById.emplace(group.groupId, uint32_t(list.groups.size()));
            list.groups.push_back(std::move(group));
        } else if (kind == BuddyListReader::kKindBuddy) {
            list.buddyById.emplace(buddy.BuddyId, uint32_t(list.buddies.size()));
            list.buddies.push_back(std::move(buddy));
        } else {
            list.machineBySession.emplace(machine.BuddySessionId, uint32_t(list.machines.size()));
            list.machines.push_back(std::move(machine));
        }
    }
}

// The time of the parse and the inserts alone, as for ours; the records' teardown goes into
// `teardown`.
Clock::duration LoadYardstick(const std::vector<uint8_t>& data, uint32_t expectedItems, Clock::duration& teardown)
{
    auto list = std::make_unique<FlatList>();
    const auto start = Clock::now();
    ParseFlat(data, *list);
    benchmark::DoNotOptimize(*list);
    const auto loaded = Clock::now() - start;
    if (list->groupById.size() + list->buddyById.size() + list->machineBySession.size() != expectedItems)
        throw std::runtime_error("the flat list did not load whole");
    const auto gone = Clock::now();
    list.reset();
    teardown += Clock::now() - gone;
    return loaded;
}

// The teardowns per contact by list size, one entry per run (a run with repetitions adds one each).
struct TeardownRecord {
    std::vector<double> oursUs;
    std::vector<double> yardstickUs;
};
std::map<int64_t, TeardownRecord>& Teardowns()
{
    static std::map<int64_t, TeardownRecord> teardowns;
    return teardowns;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

struct LoadFixture {
    explicit LoadFixture(uint32_t contacts)
        : data(WholeList(contacts)), command(BuddyListWriter::ListCommand(8, kAccountId, data)),
          items((contacts + kContactsPerGroup - 1) / kContactsPerGroup + 3 * contacts)
    {
    }
    std::vector<uint8_t> data;
    std::shared_ptr<rdhelper::BCommand> command;
    uint32_t items;
};

const LoadFixture& Load(uint32_t contacts)
{
    static std::map<uint32_t, std::unique_ptr<LoadFixture>> fixtures;
    auto& fixture = fixtures[contacts];
    if (!fixture)
        fixture = std::make_unique<LoadFixture>(contacts);
    return *fixture;
}

// Alternating batches as support/PairedBatches.h runs them (ours, yardstick, yardstick, ours), each
// call timing only its load: what a load made goes outside both times. The teardowns are shown
// beside, per contact: "teardown_us_per_contact" and "yardstick_teardown_us_per_contact".
void BM_LoadPaired(benchmark::State& state)
{
    const LoadFixture& f = Load(uint32_t(state.range(0)));
    const int calls = state.range(0) >= 10000 ? 1 : 4;
    Clock::duration teardown{};
    Clock::duration yardstickTeardown{};
    const auto oursBatch = [&] {
        Clock::duration spent{};
        for (int i = 0; i < calls; ++i)
            spent += LoadOurs(*f.command, f.items, teardown);
        return spent;
    };
    const auto yardstickBatch = [&] {
        Clock::duration spent{};
        for (int i = 0; i < calls; ++i)
            spent += LoadYardstick(f.data, f.items, yardstickTeardown);
        return spent;
    };
    oursBatch();
    yardstickBatch();
    teardown = {};
    yardstickTeardown = {};
    const Clock::duration oursTotal = rdbench::TimePairedGroups(state, oursBatch, yardstickBatch);
    const double loads = double(state.iterations()) * 2 * calls;
    if (loads > 0) {
        state.counters["ours_load_ms"] = std::chrono::duration<double, std::milli>(oursTotal).count() / loads;
        const double perContact = loads * double(state.range(0));
        const double ours = std::chrono::duration<double, std::micro>(teardown).count() / perContact;
        const double yardstick = std::chrono::duration<double, std::micro>(yardstickTeardown).count() / perContact;
        state.counters["teardown_us_per_contact"] = ours;
        state.counters["yardstick_teardown_us_per_contact"] = yardstick;
        // The framework runs a benchmark first with few iterations to size it: only full runs count.
        if (state.iterations() > 1) {
            Teardowns()[state.range(0)].oursUs.push_back(ours);
            Teardowns()[state.range(0)].yardstickUs.push_back(yardstick);
        }
    }
}
BENCHMARK(BM_LoadPaired)->Name("load/paired")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Presence changes: every machine in turn, in a scattered order, each call another state.
struct PresenceFixture {
    static constexpr uint32_t kContacts = 10000;

    PresenceFixture() : root(NewRoot())
    {
        const LoadFixture& load = Load(kContacts);
        ListRootInstance.Set(root);
        CBuddyClientReceive::UpdateBuddylist(*load.command, true, false);
        ListRootInstance.Reset();
        for (uint32_t i = 0; i < kContacts; ++i) {
            // A multiplier prime to the count walks all of them out of order.
            order.push_back(SessionId((i * 7919u) % kContacts));
            tMachineRecord machine;
            machine.BuddySessionId = SessionId(i);
            machine.HalvornId = HalvornId(i);
            machine.BuddyId = ContactBuddyId(i);
            machine.OnlineState = 1 + i % 3;
            machines.emplace(machine.BuddySessionId, machine);
        }
    }

    std::shared_ptr<CBListRoot> root;
    std::vector<uint32_t> order;
    std::unordered_map<uint32_t, tMachineRecord> machines;
};

PresenceFixture& Presence()
{
    static PresenceFixture fixture;
    return fixture;
}

void BM_PresencePaired(benchmark::State& state)
{
    PresenceFixture& f = Presence();
    size_t oursNext = 0;
    size_t yardstickNext = 0;
    rdbench::RunPairedBatches(
        state, 1000, 0,
        [&f, &oursNext] {
            const size_t k = oursNext++;
            const CBListRoot::MachineState change{f.order[k % f.order.size()],
                                                  int32_t(1 + (k / f.order.size()) % 2)};
            bool changed = false;
            if (!f.root->ChangeMachineState(change, &changed))
                throw std::runtime_error("no machine of that session");
            benchmark::DoNotOptimize(changed);
        },
        [&f, &yardstickNext] {
            const size_t k = yardstickNext++;
            const auto found = f.machines.find(f.order[k % f.order.size()]);
            if (found == f.machines.end())
                throw std::runtime_error("no machine of that session");
            found->second.OnlineState = uint32_t(1 + (k / f.order.size()) % 2);
            benchmark::DoNotOptimize(found->second);
        });
}
BENCHMARK(BM_PresencePaired)->Name("presence/paired/10000")->MinTime(1.0);

// The list's protected fields: a password and a note for each of 1 000 computers in ten groups.
struct DecryptFixture {
    static constexpr uint32_t kGroups = 10;
    static constexpr uint32_t kComputers = 1000;

    struct Message {
        uint32_t groupId;
        std::string cipher;
        rdhelper::ByteArrayTuple tuple;
    };

    DecryptFixture() : root(NewRoot())
    {
        const auto accountKeys = rdencrypt::BuddyDataEncryption::CreateAccountKeys(L"account password", 0);
        auto encryption = std::make_shared<rdencrypt::BuddyDataEncryption>(L"account password");
        encryption->SetAccountKey(accountKeys.accountKeyByPassword);
        for (uint32_t g = 1; g <= kGroups; ++g) {
            // The group's key as the server would hand it over, and its raw bytes for the yardstick.
            rdencrypt::StoredDataKeyHandle key(false, false);
            encryption->SetGroupKey(g, key.ExportSecretKey(*encryption->GetAccountKeyHandle(),
                                                           rdencrypt::BlockCipherModeCBC));
            const auto aes = std::dynamic_pointer_cast<rdencrypt::CryptoKeyAES>(
                rdencrypt::StoredDataEncryptionLowLevel::Instance()->GetKey(key.GetKeyID()));
            if (!aes)
                throw std::runtime_error("no AES key");
            keys[g].assign(aes->GetKeyBytes(), aes->GetKeyBytes() + aes->GetKeyLength());
        }
        root->SetLoggedInAccount(kAccountId, 0, CBListRoot::kAccountFlagGroupKeys, L"owner");
        root->SetEncryption(encryption);
        for (uint32_t i = 0; i < kComputers; ++i) {
            const uint32_t g = 1 + i % kGroups;
            for (const std::wstring& text :
                 {L"pw-" + std::to_wstring(i * 2654435761u), L"Rack " + std::to_wstring(i) + L", second floor"}) {
                const rdhelper::ByteBuffer cipher = encryption->EncryptString(g, text);
                messages.push_back({g, std::string(reinterpret_cast<const char*>(cipher.GetData().get()),
                                                   cipher.GetLength()),
                                    rdhelper::ByteArrayTuple(cipher.GetLength(), cipher.GetData())});
                plains.push_back(text);
            }
        }
    }

    std::shared_ptr<CBListRoot> root;
    std::map<uint32_t, std::vector<uint8_t>> keys;
    std::vector<Message> messages;
    std::vector<std::wstring> plains;
};

std::string RawCbcDecrypt(const std::vector<uint8_t>& key, const std::string& stored)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(stored.data());
    std::string out;
    CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.data(), key.size(), bytes);
    CryptoPP::StringSource(bytes + 16, stored.size() - 16, true,
                           new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(out)));
    return out;
}

DecryptFixture& Decrypt()
{
    static DecryptFixture fixture;
    return fixture;
}

void BM_DecryptPaired(benchmark::State& state)
{
    DecryptFixture& f = Decrypt();
    if (f.root->DecryptString(f.messages.front().tuple, f.messages.front().groupId) != f.plains.front())
        throw std::runtime_error("the list root did not decrypt");
    size_t oursNext = 0;
    size_t yardstickNext = 0;
    rdbench::RunPairedBatches(
        state, 200, 0,
        [&f, &oursNext] {
            const auto& message = f.messages[oursNext++ % f.messages.size()];
            benchmark::DoNotOptimize(f.root->DecryptString(message.tuple, message.groupId));
        },
        [&f, &yardstickNext] {
            const auto& message = f.messages[yardstickNext++ % f.messages.size()];
            benchmark::DoNotOptimize(RawCbcDecrypt(f.keys[message.groupId], message.cipher));
        });
}
BENCHMARK(BM_DecryptPaired)->Name("decrypt/paired")->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    rdhelper::CLogging::Instance().SetState(false);
    const int result = rdbench::RunWithTargets(
        argc, argv,
        {
            {"load/paired/1000/", "load of 1 000 contacts beside flat vectors + unordered_map", 5},
            {"load/paired/10000/", "load of 10 000 contacts beside flat vectors + unordered_map", 5},
            {"presence/paired/10000/", "presence change at 10 000 contacts beside unordered_map", 10},
            {"decrypt/paired/", "group-key decryption beside raw AES-CBC", 1.5},
        });
    const auto& teardowns = Teardowns();
    const auto small = teardowns.find(1000);
    const auto large = teardowns.find(10000);
    if (small == teardowns.end() || large == teardowns.end()) {
        std::printf("  %-66s not run\n", "teardown growth per contact from 1 000 to 10 000");
        return result;
    }
    const double ours = Median(large->second.oursUs) / Median(small->second.oursUs);
    const double yardstick = Median(large->second.yardstickUs) / Median(small->second.yardstickUs);
    std::printf("  %-66s %6.2fx, target 1.5x: %s\n"
                "    (ours %.3f -> %.3f us a contact; yardstick %.3f -> %.3f us, %.2fx)\n",
                "teardown growth per contact from 1 000 to 10 000", ours, ours <= 1.5 ? "met" : "MISSED",
                Median(small->second.oursUs), Median(large->second.oursUs), Median(small->second.yardstickUs),
                Median(large->second.yardstickUs), yardstick);
    return result;
}
