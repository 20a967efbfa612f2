/*
 * Checks how a settings handler answers lookups, keeps values, raises change signals and turns
 * writes away. The fixture gives its tests a fresh handler joined to an in-memory storage; a test
 * then registers keys, sets values and compares what the handler, the storage, the recording slots
 * and the log hold afterwards. Enforced layers, interceptors, wrong types and a failing storage
 * are put in the way of a set, one at a time, to show where it stops and what still happens. Two
 * tests build handlers of their own, because they need other flags or a handler that no shared
 * pointer owns.
 */
#include "settings/PropertyHandler.h"

#include "core/ModuleType.h"
#include "settings/SettingsDomainBase.h"
#include "settings/SettingsDomainPersistent.h"
#include "support/LogCapture.h"
#include "support/MemoryStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace rdhelper;
using rdtest::MemoryStorage;

namespace {

// The capture holds the text, in UTF-8.
bool Logged(const rdtest::LogCapture& log, const std::string& text)
{
    return log.Text().find(text) != std::string::npos;
}

// The second number has to agree with the type of the registered value: 2 goes with int32_t, 8
// with std::wstring and 16 with bool. A set with another type is refused, as
// WrongTypedValueIsLoggedAndSkipped shows.
constexpr PropertyFlags UserInt{PropertyBit::UserDomain, 2};
constexpr PropertyFlags UserString{PropertyBit::UserDomain, 8};
constexpr PropertyFlags UserBool{PropertyBit::UserDomain, 16};

// The handler is held by a shared pointer because LoadFromStorage throws std::bad_weak_ptr
// otherwise. GoogleTest builds a new fixture for each test, so no key, slot or recorded line
// passes from one test to the next.
class PropertyHandlerTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetModuleType(1);
        // This hook is static and therefore outlives the fixture. It pins the answer to false
        // whatever account runs the tests, and TearDown has to clear it so that later tests in the
        // process do not inherit it.
        SettingsDomainPersistent::SetRootUserTestForTesting([] { return false; });
        handler->SetStorage(storage);
    }
    void TearDown() override { SettingsDomainPersistent::SetRootUserTestForTesting({}); }

    // Records what the change signals of a key receive, as "int:5", "any:5", ...
    std::vector<std::string>& Record(const std::wstring& key, bool typed = true)
    {
        // With typed set to false only the general slot is connected, which leaves one entry per
        // signal instead of two.
        if (typed)
            handler->ConnectChanged(key, [this](const std::wstring&, int32_t v) { seen.push_back("int:" + std::to_string(v)); });
        // Index 1 is the int32_t alternative. Other alternatives are written by their index, so an
        // undefined value would appear as "any:#0" instead of making std::get throw inside a slot.
        handler->ConnectChanged(key, [this](const std::wstring&, const PropertyValue& v) {
            seen.push_back("any:" + (v.index() == 1 ? std::to_string(std::get<int32_t>(v)) : "#" + std::to_string(v.index())));
        });
        return seen;
    }

    std::shared_ptr<PropertyHandler> handler = std::make_shared<PropertyHandler>(UserDomainFlags);
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::vector<std::string> seen;
};

// A fixed enforced layer.
std::shared_ptr<SettingsDomainBase> EnforcedDomain(const std::wstring& key, const PropertyValue& value)
{
    // The value may also be PropertyValue{}, which gives a layer that knows the key but enforces
    // nothing.
    auto domain = std::make_shared<SettingsDomainBase>();
    domain->SetValue(key, value);
    return domain;
}

} // namespace

TEST_F(PropertyHandlerTest, LookupAnswersFromEnforcedThenPersistentThenDefault)
{
    handler->AddProperty(L"Port", int32_t{5}, UserInt);
    EXPECT_EQ(handler->GetValue(L"Port"), PropertyValue(int32_t{5}));

    // The third argument is false when the value should also go to storage, and true when it
    // should stay in memory.
    handler->SetProperty(L"Port", int32_t{7}, false, ChangedByUser);
    EXPECT_EQ(handler->GetValue(L"Port"), PropertyValue(int32_t{7}));
    EXPECT_EQ(handler->GetDefaultValue(L"Port"), PropertyValue(int32_t{5}));
    EXPECT_FALSE(handler->IsEnforced(L"Port"));
    EXPECT_FALSE(handler->HasEnforcedDomains());

    // The layer arrives after the user's 7 was stored, and its 9 still wins. Only the current
    // value is covered: the default is read past all layers and remains 5.
    handler->AddEnforcedDomain(EnforcedDomain(L"Port", int32_t{9}));
    EXPECT_TRUE(handler->HasEnforcedDomains());
    EXPECT_TRUE(handler->IsEnforced(L"Port"));
    EXPECT_EQ(handler->GetInt(L"Port"), 9);
    EXPECT_EQ(handler->GetDefaultValue(L"Port"), PropertyValue(int32_t{5}));

    // An undefined enforced value does not hide the lower layers.
    handler->AddProperty(L"Other", int32_t{1}, UserInt);
    handler->AddEnforcedDomain(EnforcedDomain(L"Other", PropertyValue{}));
    EXPECT_FALSE(handler->IsEnforced(L"Other"));
    EXPECT_EQ(handler->GetInt(L"Other"), 1);
}

TEST_F(PropertyHandlerTest, ChangeSignalsCarryThePreviousValue)
{
    handler->AddProperty(L"Port", int32_t{5}, UserInt);
    Record(L"Port");
    handler->SetProperty(L"Port", int32_t{7}, false, ChangedByUser);
    // The slots receive the old value 5, with the typed signal ahead of the general one. A slot
    // that needs the new value has to ask the handler for it.
    EXPECT_EQ(seen, (std::vector<std::string>{"int:5", "any:5"}));
    EXPECT_EQ(handler->GetInt(L"Port"), 7);

    // The same value again still raises, with the value it had.
    seen.clear();
    handler->SetProperty(L"Port", int32_t{7}, false, ChangedByUser);
    EXPECT_EQ(seen, (std::vector<std::string>{"int:7", "any:7"}));
}

TEST_F(PropertyHandlerTest, OnlyTheFirstTypedSignalWithSlotsIsConsidered)
{
    handler->AddProperty(L"Name", std::wstring(L"old"), UserString);
    std::vector<std::wstring> strings;
    bool boolRaised = false;
    handler->ConnectChanged(L"Name", [&](const std::wstring&, bool) { boolRaised = true; });
    handler->ConnectChanged(L"Name", [&](const std::wstring&, std::wstring v) { strings.push_back(v); });
    handler->SetProperty(L"Name", std::wstring(L"new"), false, ChangedByUser);
    // The bool signal comes first and does not fit a string, so neither typed signal runs.
    EXPECT_FALSE(boolRaised);
    EXPECT_TRUE(strings.empty());

    // A fresh key with a string slot alone shows the contrast: nothing precedes the string signal
    // now, so it runs and carries the old text.
    handler->AddProperty(L"Title", std::wstring(L"old"), UserString);
    handler->ConnectChanged(L"Title", [&](const std::wstring&, std::wstring v) { strings.push_back(v); });
    handler->SetProperty(L"Title", std::wstring(L"new"), false, ChangedByUser);
    EXPECT_EQ(strings, (std::vector<std::wstring>{L"old"}));
}

TEST_F(PropertyHandlerTest, EnforcedKeyRefusesSetWithLogLine)
{
    handler->AddProperty(L"Port", int32_t{5}, UserInt);
    Record(L"Port");
    // The slots were connected before this layer was added, so the empty record below covers both
    // steps: neither adding the layer nor the refused set raises a change signal.
    handler->AddEnforcedDomain(EnforcedDomain(L"Port", int32_t{9}));
    rdtest::LogCapture log;
    handler->SetProperty(L"Port", int32_t{7}, false, ChangedByUser);
    EXPECT_TRUE(Logged(log, "!! PropertyHandler tried to change enforced property 'Port'"));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(storage->Changes().empty());
    EXPECT_EQ(handler->GetInt(L"Port"), 9);
}

TEST_F(PropertyHandlerTest, InterceptorThatAnswersFalseStoresOnlyWhatItPassesOn)
{
    handler->AddProperty(L"Timeout", int32_t{10}, UserInt);
    Record(L"Timeout");
    handler->ConnectInterceptor(L"Timeout", [](const std::wstring& key, const PropertyValue& proposed,
                                               const Property::Continuation& store) {
        // The proposed 30 is doubled and handed to the continuation, which stores 60. Returning
        // false then drops the 30 itself, and with it the change signals, so listeners hear
        // nothing about the 60.
        store(key, int32_t{std::get<int32_t>(proposed) * 2});
        return false;
    });
    handler->SetProperty(L"Timeout", int32_t{30}, false, ChangedByLogic);
    EXPECT_EQ(handler->GetInt(L"Timeout"), 60);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(storage->Find(L"Timeout")->value, MemoryStorage::Stored(int32_t{60}));
}

TEST_F(PropertyHandlerTest, InterceptorThatAnswersTrueLetsTheProposedValueThrough)
{
    handler->AddProperty(L"Timeout", int32_t{10}, UserInt);
    Record(L"Timeout");
    std::vector<int32_t> proposals;
    handler->ConnectInterceptor(L"Timeout", [&](const std::wstring&, const PropertyValue& proposed,
                                                const Property::Continuation&) {
        proposals.push_back(std::get<int32_t>(proposed));
        // The continuation is left uncalled here. Returning true is enough for the handler to
        // store the 30 and to raise the signals with the previous 10.
        return true;
    });
    handler->SetProperty(L"Timeout", int32_t{30}, false, ChangedByUser);
    EXPECT_EQ(proposals, std::vector<int32_t>{30});
    EXPECT_EQ(handler->GetInt(L"Timeout"), 30);
    EXPECT_EQ(seen, (std::vector<std::string>{"int:10", "any:10"}));
}

TEST_F(PropertyHandlerTest, SecondRegistrationReplacesDefaultAndProperty)
{
    handler->AddProperty(L"Port", int32_t{5}, UserInt);
    Record(L"Port");
    // Holding the first property keeps its memory in use, so the replacement cannot get the same
    // address and the pointer comparison below is reliable.
    auto oldProperty = handler->FindProperty(L"Port");
    handler->AddProperty(L"Port", int32_t{6}, UserInt);
    EXPECT_NE(handler->FindProperty(L"Port"), oldProperty);
    EXPECT_EQ(handler->GetInt(L"Port"), 6);
    handler->SetProperty(L"Port", int32_t{7}, false, ChangedByUser);
    // The recording slots belong to the replaced property. Whoever registers a key again has to
    // connect its listeners again, or they stay silent as here.
    EXPECT_TRUE(seen.empty());
}

TEST_F(PropertyHandlerTest, UnregisteredKeyLivesInMemoryOnly)
{
    EXPECT_FALSE(handler->HasProperty(L"Stray"));
    EXPECT_EQ(handler->GetValue(L"Stray"), PropertyValue{});
    EXPECT_EQ(handler->GetPropertyFlags(L"Stray"), PropertyFlags{});
    // Two lookups of an unknown key give two different objects. A slot connected through one of
    // them is therefore not reached by a later set, which is why raised stays false below.
    EXPECT_NE(handler->FindProperty(L"Stray"), handler->FindProperty(L"Stray"));

    bool raised = false;
    handler->ConnectChanged(L"Stray", [&](const std::wstring&, const PropertyValue&) { raised = true; });
    handler->SetProperty(L"Stray", int32_t{4}, false, ChangedByUser);
    EXPECT_FALSE(raised);
    EXPECT_EQ(handler->GetInt(L"Stray"), 4);
    EXPECT_TRUE(storage->Changes().empty());
}

TEST_F(PropertyHandlerTest, TypedGettersReadOneAlternativeAndLogOtherwise)
{
    handler->AddProperty(L"I", int32_t{3}, UserInt);
    handler->AddProperty(L"S", std::wstring(L"s"), UserString);
    handler->AddProperty(L"B", true, UserBool);
    // The value 1 << 40 needs more than 32 bits, so a getter that went through int32_t would not
    // return it whole.
    handler->AddProperty(L"L", int64_t{1} << 40, PropertyFlags{2, 4});
    handler->AddProperty(L"D", 2.5, PropertyFlags{2, 1});
    uint8_t bytes[] = {1, 2};
    ByteArrayTuple array = ByteArrayTuple::Allocate(2);
    std::copy(bytes, bytes + 2, array.data.get());
    handler->AddProperty(L"A", array, PropertyFlags{2, 32});

    EXPECT_EQ(handler->GetInt(L"I"), 3);
    EXPECT_EQ(handler->GetString(L"S"), L"s");
    EXPECT_TRUE(handler->GetBool(L"B"));
    EXPECT_EQ(handler->GetInt64(L"L"), int64_t{1} << 40);
    EXPECT_EQ(handler->GetDouble(L"D"), 2.5);
    EXPECT_EQ(handler->GetByteArrayPtrTuple(L"A"), array);

    rdtest::LogCapture log;
    // Typed getters do not convert, not even where it would lose nothing: the int32_t 3 read as
    // int64_t gives 0 and a log line, not 3.
    EXPECT_EQ(handler->GetInt64(L"I"), 0);
    EXPECT_EQ(handler->GetInt(L"S"), 0);
    EXPECT_FALSE(handler->GetBool(L"I"));
    EXPECT_EQ(handler->GetString(L"missing"), L"");
    EXPECT_EQ(handler->GetDouble(L"L"), 0.0);
    EXPECT_TRUE(handler->GetByteArrayPtrTuple(L"I").empty());
    // In call order, each once, as errors.
    size_t at = 0;
    for (const char* line : {"!! GetInt64 failed for I", "!! GetInt failed for S", "!! GetBool failed for I",
                             "!! GetString failed for missing", "!! GetDouble failed for L",
                             "!! GetByteArrayPtrTuple failed for I"}) {
        // Each search starts where the previous line was found, which checks the order as well.
        // After a miss, at is npos, so the remaining searches fail too.
        at = log.Text().find(line, at);
        EXPECT_NE(at, std::string::npos) << line;
    }
}

TEST(PropertyHandlerDomainName, NamesTheTwoSettingsDomains)
{
    // Both halves of the flags count. {1, 1} has a known domain but a nonzero second half, and {3,
    // 0} combines both domain bits; neither gets a name of its own.
    auto name = [](PropertyFlags flags) { return PropertyHandler(flags).GetDomainName(); };
    EXPECT_EQ(name({1, 0}), L"MachineSettings");
    EXPECT_EQ(name({2, 0}), L"UserSettings");
    EXPECT_EQ(name({1, 1}), L"UnknownSettings");
    EXPECT_EQ(name({3, 0}), L"UnknownSettings");
}

TEST_F(PropertyHandlerTest, WrongTypedValueIsLoggedAndSkipped)
{
    handler->AddProperty(L"Port", int32_t{5}, UserInt);
    Record(L"Port");
    rdtest::LogCapture log;
    // Text is not parsed into a number here. The refusal goes to the log and not to the caller as
    // an exception, and the key keeps its 5.
    EXPECT_NO_THROW(handler->SetProperty(L"Port", std::wstring(L"5939"), false, ChangedByUser));
    EXPECT_EQ(handler->GetInt(L"Port"), 5);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(storage->Changes().empty());
    EXPECT_TRUE(Logged(log, "'Port'"));
    // Kept in memory only, the wrong type is refused as well.
    handler->SetProperty(L"Port", std::wstring(L"5939"), true, ChangedByUser);
    EXPECT_EQ(handler->GetInt(L"Port"), 5);
}

TEST_F(PropertyHandlerTest, StorageFailureIsLoggedAndTheValueStillHeld)
{
    handler->AddProperty(L"Port", int32_t{5}, UserInt);
    Record(L"Port");
    // Switched on only now, so that registering the key is not affected. The later set has to
    // survive the exception: it is logged, the 8 is held in memory and the listeners are still
    // told.
    storage->throwOnWrite = true;
    rdtest::LogCapture log;
    handler->SetProperty(L"Port", int32_t{8}, false, ChangedByUser);
    EXPECT_TRUE(Logged(log, "SettingsDomainPersistent::SetPropInternal() save to storage exception: "
                             "MemoryStorage: write failed"));
    EXPECT_EQ(handler->GetInt(L"Port"), 8);
    EXPECT_EQ(seen, (std::vector<std::string>{"int:5", "any:5"}));
}

TEST_F(PropertyHandlerTest, LoadRaisesEverySignalWithTheDefault)
{
    handler->AddProperty(L"A", int32_t{1}, UserInt);
    handler->AddProperty(L"B", int32_t{2}, UserInt);
    // Put goes straight to the storage, so the handler learns of these values only when it loads
    // them.
    storage->Put(L"A", int32_t{1});
    storage->Put(L"B", int32_t{20});
    Record(L"A", false);
    Record(L"B", false);
    EXPECT_TRUE(handler->LoadFromStorage(storage, {}));
    // Loading raises the signal for A although the stored 1 equals its default. For B the slot
    // gets the default 2, while the loaded 20 is what GetInt returns afterwards.
    EXPECT_EQ(seen, (std::vector<std::string>{"any:1", "any:2"}));
    EXPECT_EQ(handler->GetInt(L"B"), 20);
}

TEST(PropertyHandlerLoad, NeedsAHandlerOwnedBySharedPointer)
{
    // A handler on the stack has no owning shared pointer, so it cannot obtain a pointer to
    // itself, and the load ends with this exception.
    PropertyHandler handler(UserDomainFlags);
    EXPECT_THROW(handler.LoadFromStorage(std::make_shared<MemoryStorage>(), {}), std::bad_weak_ptr);
}

TEST_F(PropertyHandlerTest, ForEachPropertyWalksKeysInOrderWithTheirValues)
{
    // Registered as b, then a, so the expected a, b shows that the walk follows the keys and not
    // the order of registration.
    handler->AddProperty(L"b", int32_t{2}, UserInt);
    handler->AddProperty(L"a", int32_t{1}, UserInt);
    handler->SetProperty(L"b", int32_t{3}, false, ChangedByUser);
    std::vector<std::pair<std::wstring, PropertyValue>> walked;
    handler->ForEachProperty(
        [&](const std::wstring& key, const std::shared_ptr<Property>& property, const PropertyValue& value) {
            // The callback looks up a key in the middle of the walk, so the walk must let a call
            // from its own thread back into the handler.
            EXPECT_EQ(property, handler->FindProperty(key));
            walked.emplace_back(key, value);
        },
        true);
    EXPECT_EQ(walked, (std::vector<std::pair<std::wstring, PropertyValue>>{{L"a", int32_t{1}}, {L"b", int32_t{3}}}));
}

TEST_F(PropertyHandlerTest, ConcurrentSetsAndReadsOfOneKey)
{
    handler->AddProperty(L"Counter", int32_t{0}, UserInt);
    handler->AddProperty(L"Other", int32_t{0}, UserInt);
    // Slots run on the threads that set the value, so several may count at the same moment and the
    // counter has to be atomic.
    std::atomic<int> raised{0};
    handler->ConnectChanged(L"Counter", [&](const std::wstring&, int32_t) { ++raised; });
    constexpr int kThreads = 4, kSets = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 1; i <= kSets; ++i) {
                // Each thread writes its own range: thread 0 writes 1 to 200 and thread 3 writes
                // 601 to 800.
                handler->SetProperty(L"Counter", int32_t{t * kSets + i}, true, ChangedByUser);
                handler->SetProperty(L"Other", int32_t{i}, true, ChangedByLogic);
                EXPECT_NE(handler->GetValue(L"Counter").index(), 0u);
            }
        });
    for (auto& thread : threads)
        thread.join();
    // One signal per set, 4 * 200 = 800, whatever the interleaving. A lost or doubled signal would
    // change the sum.
    EXPECT_EQ(raised.load(), kThreads * kSets);
    // Every thread ends with 200 for this key, so whichever thread writes last, the final value is
    // 200.
    EXPECT_EQ(handler->GetInt(L"Other"), kSets);
}
