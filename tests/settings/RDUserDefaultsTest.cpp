/*
 * Checks the key-value view that RDUserDefaults lays over settings objects: reads, converted
 * writes, enforcement, observers and the process-wide instance. The fixture places two settings
 * objects behind one defaults object through resolvers, and a lookup takes the first one that
 * knows the key. Writes travel through the resolver into the settings, whose change signals come
 * back as a will and did pair for the observers. A recorder notes these events with their thread,
 * and a small dispatcher with its own thread stands in where notifications must be moved off the
 * changing thread. Keys observed before their settings exist wait until registerSettingsObservers
 * is called.
 */
#include "settings/RDUserDefaults.h"

#include "core/ModuleType.h"
#include "core/TextConversion.h"
#include "platform/Paths.h"
#include "settings/IUserDefaultsDispatcher.h"
#include "settings/Property.h"
#include "settings/RDUserDefaultsByteArray.h"
#include "settings/RDUserDefaultsEnforcedHandler.h"
#include "settings/RDUserDefaultsResolver.h"
#include "settings/Settings.h"
#include "settings/SettingsDomainPersistent.h"
#include "support/MemoryStorage.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <set>
#include <thread>

namespace rdplatform {

// Readable failures: nil, numbers, "texts", data as <n bytes>, arrays in brackets.
void PrintTo(const UserDefaultsValue& value, std::ostream* os)
{
    // GoogleTest finds PrintTo through the argument's namespace, so it has to live in rdplatform
    // beside the value type. Numbers fall through to the last branch, which adds the variant index
    // to tell apart equal texts of different number types.
    if (value.IsNil())
        *os << "nil";
    else if (value.IsString())
        *os << '"' << rdhelper::WStringToUtf8(*value.String()) << '"';
    else if (value.IsData())
        *os << "<" << value.GetData()->size() << " bytes>";
    else if (value.IsArray()) {
        *os << "[";
        // Elements are printed by the same function, so nested arrays work too. Each element is
        // followed by a blank, as in ["a" "b" ].
        for (const UserDefaultsValue& element : *value.GetArray()) {
            PrintTo(element, os);
            *os << " ";
        }
        *os << "]";
    } else
        *os << rdhelper::WStringToUtf8(value.StringValue()) << " (index " << value.Get().index() << ")";
}

} // namespace rdplatform

using namespace rdhelper;
using Value = rdplatform::UserDefaultsValue;
using Array = Value::Array;
using Data = Value::Data;

namespace {

constexpr uint32_t kUser = PropertyBit::UserDomain;

std::shared_ptr<Settings> MakeSettings()
{
    // No converters are passed, and each call makes its own storage, so two settings objects from
    // here share nothing.
    auto settings = std::make_shared<Settings>(UserDomainFlags, std::vector<std::shared_ptr<ISettingsConverter>>{});
    settings->SetStorage(std::make_shared<rdtest::MemoryStorage>());
    return settings;
}

// Forwards to a settings object; the keys in `enforced` are fixed by policy and refuse writes,
// as the settings layer's enforced domains make them.
class EnforcingSettings : public ISettings {
public:
    explicit EnforcingSettings(std::shared_ptr<Settings> inner) : m(std::move(inner)) {}
    // Tests change this set directly. Inserting a key raises no signal, so a test that needs the
    // announcement has to raise enforcedChanged itself.
    std::set<std::wstring> enforced;

    using ISettings::ConnectChanged;
    boost::signals2::connection ConnectInterceptor(const std::wstring& k, const InterceptorSlot& s) override
    {
        return m->ConnectInterceptor(k, s);
    }
    // Declaring these overrides would hide the base class's other ConnectChanged overloads, which
    // is why the using-declaration above names them.
    boost::signals2::connection ConnectChanged(const std::wstring& k, const ChangedSlot& s) override
    {
        return m->ConnectChanged(k, s);
    }
    boost::signals2::connection ConnectChanged(const std::wstring& k, const IntChangedSlot& s) override
    {
        return m->ConnectChanged(k, s);
    }
    boost::signals2::connection ConnectChanged(const std::wstring& k, const BoolChangedSlot& s) override
    {
        return m->ConnectChanged(k, s);
    }
    boost::signals2::connection ConnectChanged(const std::wstring& k, const StringChangedSlot& s) override
    {
        return m->ConnectChanged(k, s);
    }
    void ApplySettingsCommand(const BCommand& c) override { m->ApplySettingsCommand(c); }
    void ConnectLogging() override { m->ConnectLogging(); }
    // The slot ends up on the wrapped object's property, so a signal raised there reaches those
    // who connected through this wrapper.
    boost::signals2::connection ConnectEnforcedChanged(const std::wstring& k, const EnforcedChangedSlot& s) override
    {
        return m->ConnectEnforcedChanged(k, s);
    }
    void SetProperty(const std::wstring& k, const PropertyValue& v, bool doNotStore, PropertyChangedBy by) override
    {
        // A refused write simply returns. Tests that call SetProperty on the wrapped object
        // directly pass this check by and can still change the value.
        if (!IsEnforced(k))
            m->SetProperty(k, v, doNotStore, by);
    }
    PropertyValue GetDefaultValue(const std::wstring& k) const override { return m->GetDefaultValue(k); }
    PropertyFlags GetPropertyFlags(const std::wstring& k) const override { return m->GetPropertyFlags(k); }
    PropertyValue GetValue(const std::wstring& k) const override { return m->GetValue(k); }
    std::wstring GetString(const std::wstring& k) const override { return m->GetString(k); }
    int32_t GetInt(const std::wstring& k) const override { return m->GetInt(k); }
    int64_t GetInt64(const std::wstring& k) const override { return m->GetInt64(k); }
    double GetDouble(const std::wstring& k) const override { return m->GetDouble(k); }
    bool GetBool(const std::wstring& k) const override { return m->GetBool(k); }
    ByteArrayTuple GetByteArray(const std::wstring& k) const override { return m->GetByteArray(k); }
    bool HasProperty(const std::wstring& k) const override { return m->HasProperty(k); }
    // Enforcement is answered from the set alone, and the wrapped object is not asked. GetValue
    // still forwards, so an enforced key reads whatever the wrapped object holds.
    bool IsEnforced(const std::wstring& k) const override { return enforced.count(k) != 0; }
    void ForEachProperty(const PropertyCallback& c, bool lockEach) const override { m->ForEachProperty(c, lockEach); }
    std::wstring GetDomainName() const override { return m->GetDomainName(); }
    int32_t GetClientID() const override { return m->GetClientID(); }
    std::wstring GetVersion() const override { return m->GetVersion(); }
    bool HasEnforcedDomains() const override { return !enforced.empty(); }
    void ReceivedSetPropertyContainer(const SettingsIPCContainer& c) override { m->ReceivedSetPropertyContainer(c); }
    ConversionResult Convert(const std::wstring& n, const PropertyValue& v, bool f) override
    {
        return m->Convert(n, v, f);
    }

private:
    // This is shared ownership: the wrapped settings live on until both this wrapper and the
    // fixture's own pointer are gone.
    std::shared_ptr<Settings> m;
};

// What observers heard, as "will Key" / "did Key", and on which thread.
class Recorder : public IKeyValueObserver {
public:
    void WillChangeValueForKeyPath(const std::wstring& keyPath, const KeyValueObservable&) override
    {
        Add(L"will " + keyPath);
    }
    void ObserveValueForKeyPath(const std::wstring& keyPath, const KeyValueObservable&) override
    {
        Add(L"did " + keyPath);
    }
    // Returns a copy made under the lock, because a notification may arrive on another thread
    // while the test compares the result.
    std::vector<std::wstring> Heard()
    {
        std::lock_guard lock(mutex);
        return heard;
    }
    std::set<std::thread::id> Threads()
    {
        std::lock_guard lock(mutex);
        return threads;
    }
    void Clear()
    {
        std::lock_guard lock(mutex);
        heard.clear();
        threads.clear();
    }

private:
    // The event and its thread are noted under one lock, so a reader sees both or neither.
    void Add(const std::wstring& event)
    {
        std::lock_guard lock(mutex);
        heard.push_back(event);
        threads.insert(std::this_thread::get_id());
    }
    std::mutex mutex;
    std::vector<std::wstring> heard;
    std::set<std::thread::id> threads;
};

// Runs posted work on a thread of its own, as the interface's dispatcher does on its thread.
class ThreadDispatcher : public IUserDefaultsDispatcher {
public:
    // The thread starts inside the constructor and uses the other members at once, so they must
    // already exist by then; see the order of the members below.
    ThreadDispatcher() : thread([this] { Run(); }) {}
    ~ThreadDispatcher() override
    {
        {
            // The flag is set under the lock, so the worker cannot test its condition, miss the
            // change and then sleep through the wake-up.
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        // Joining waits for the work that is still queued, because Run leaves only with an empty
        // queue.
        thread.join();
    }
    void Post(std::function<void()> work) override
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(work));
        }
        wake.notify_all();
    }
    // Returns once everything posted so far has run.
    void Drain()
    {
        // Work runs in the order posted on a single thread, so once this marker runs, everything
        // before it is done. It must not be called from posted work: the thread would wait for
        // itself.
        std::promise<void> done;
        Post([&done] { done.set_value(); });
        done.get_future().wait();
    }
    std::thread::id Id() const { return thread.get_id(); }

private:
    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stop || !queue.empty(); });
            // After the wait, an empty queue means that stop was set. With work left the loop goes
            // on even after stop, so nothing already posted is lost.
            if (queue.empty())
                return;
            std::function<void()> work = std::move(queue.front());
            queue.pop_front();
            // The lock is released while the work runs, so other threads can keep posting and the
            // work itself may call Post without blocking on this mutex.
            lock.unlock();
            work();
            lock.lock();
        }
    }
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stop = false;
    // Declared last because members are built in the order of declaration: the mutex, the
    // condition, the queue and the flag have to be ready when the thread begins.
    std::thread thread;
};

// Two settings objects stand behind one defaults object. The user one is reached through the
// enforcing wrapper, the machine one directly. Each test gets fresh objects, except for the
// process-wide instance and the root hook, which have to be reset explicitly.
class RDUserDefaultsTest : public testing::Test {
protected:
    void SetUp() override
    {
        SetModuleType(1);
        SettingsDomainPersistent::SetRootUserTestForTesting([] { return false; });
        user->AddProperty(L"Count", int32_t{5}, kUser, PropertyType::Integer);
        user->AddProperty(L"Shared", std::wstring(L"from user"), kUser, PropertyType::Text);
        user->AddProperty(L"Title", std::wstring(L"Hello"), kUser, PropertyType::Text);
        user->AddProperty(L"Enabled", false, kUser, PropertyType::Boolean);
        user->AddProperty(L"Ids", std::vector<int32_t>{1, 2}, kUser, PropertyType::Integer | PropertyType::Vector);
        user->AddProperty(L"Names", std::vector<std::wstring>{}, kUser, PropertyType::Text | PropertyType::Vector);
        user->AddProperty(L"Blob", ByteArrayTuple(), kUser, PropertyType::ByteArray);
        user->AddProperty(L"Folder", std::wstring(), kUser, PropertyType::Text);
        // Added first, so it answers first. The order of these calls is what lets the user's text
        // for Shared win over the machine's.
        defaults->addSettingsResolver(RDUserDefaultsResolver::userDefaultsResolverWithSettings(enforcing));

        // The key exists in both objects with different texts, so the answer reveals which
        // resolver gave it. MachineOnly shows the fall through to the second one.
        machine->AddProperty(L"Shared", std::wstring(L"from machine"), kUser, PropertyType::Text);
        machine->AddProperty(L"MachineOnly", int64_t{7}, kUser, PropertyType::Integer64);
        defaults->addSettingsResolver(RDUserDefaultsResolver::userDefaultsResolverWithSettings(machine));
    }
    void TearDown() override { SettingsDomainPersistent::SetRootUserTestForTesting({}); }

    // Counts the slots on the user property's change signal. Tests compare it before and after a
    // step, so connections that exist for other reasons do not matter.
    size_t Slots(const std::wstring& key) { return user->FindProperty(key)->changed.num_slots(); }

    std::shared_ptr<Settings> user = MakeSettings();
    // Built from user, so it has to be declared after it.
    std::shared_ptr<EnforcingSettings> enforcing = std::make_shared<EnforcingSettings>(user);
    std::shared_ptr<Settings> machine = MakeSettings();
    std::shared_ptr<RDUserDefaults> defaults = RDUserDefaults::Create();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

} // namespace

TEST_F(RDUserDefaultsTest, ResolversAnswerInTheOrderTheyWereAdded)
{
    EXPECT_EQ(defaults->objectForKey(L"Shared"), Value(L"from user"));
    EXPECT_EQ(defaults->objectForKey(L"MachineOnly"), Value(int64_t{7}));
    EXPECT_TRUE(defaults->objectForKey(L"Nobody").IsNil());
    const std::set<std::wstring> known = defaults->knownProperties();
    // Logging is known too, although the fixture does not register it.
    for (const wchar_t* key : {L"Shared", L"MachineOnly", L"Count", L"Logging"})
        EXPECT_EQ(known.count(key), 1u);

    // Once the first settings object is gone its resolver knows nothing and the next one answers.
    enforcing.reset();
    user.reset();
    EXPECT_EQ(defaults->objectForKey(L"Shared"), Value(L"from machine"));
    EXPECT_TRUE(defaults->objectForKey(L"Count").IsNil());
    EXPECT_EQ(defaults->knownProperties().count(L"Count"), 0u);
}

TEST_F(RDUserDefaultsTest, ValuesByValueTypeCode)
{
    struct Case {
        uint32_t type;
        PropertyValue stored;
        Value expected;
    };
    // The vector rows all have bit 64 in their type: 80 is 16 + 64, 68 is 4 + 64 and 194 is 2 + 64
    // + 128. The code 3 joins the bits of rows 1 and 2 and matches no single type.
    const Case cases[] = {
        {1, 2.5, Value(2.5)},
        {2, int32_t{-3}, Value(int32_t{-3})},
        {4, int64_t{1} << 40, Value(int64_t{1} << 40)},
        {8, std::wstring(L"a"), Value(L"a")},
        {136, std::wstring(L"b"), Value(L"b")},
        {264, std::wstring(L"c"), Value(L"c")},
        {16, true, Value(true)},
        {32, ByteArrayTuple(), Value(Data{})},
        {194, std::vector<int32_t>{4}, Value(Array{int32_t{4}})},
        {328, std::vector<std::wstring>{L"x"}, Value(Array{L"x"})},
        {80, std::vector<bool>{true, false}, Value(Array{true, false})},
        {96, std::vector<ByteArrayTuple>{}, Value(Array{})},
        // Unknown to the bridge: the 64-bit vector, and codes outside the table.
        {68, std::vector<int64_t>{1}, Value()},
        {3, int32_t{1}, Value()},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new key for each row, Typed0, Typed1 and so on, keeps the rows from touching one
        // another's property.
        const std::wstring key = L"Typed" + std::to_wstring(n++);
        user->AddProperty(key, c.stored, kUser, c.type);
        EXPECT_EQ(defaults->objectForKey(key), c.expected) << "type " << c.type;
        // What the bridge hands out, it takes back unchanged.
        defaults->setObject(c.expected, key);
        EXPECT_EQ(user->GetValue(key), c.stored) << "type " << c.type;
    }
    // A write to an unknown type is dropped.
    user->AddProperty(L"Typed", std::vector<int64_t>{1}, kUser, 68);
    // An array of numbers looks suitable for this vector, but the type has no conversion here, so
    // the 1 stays and the 2 is dropped.
    defaults->setObject(Value(Array{int64_t{2}}), L"Typed");
    EXPECT_EQ(user->GetValue(L"Typed"), PropertyValue(std::vector<int64_t>{1}));
}

TEST_F(RDUserDefaultsTest, TypedGettersReadOnlyTheirOwnKind)
{
    user->SetProperty(L"Title", std::wstring(L"42"), false, ChangedByLogic);
    // The typed getters do not parse text, so "42" reads as 0, although setObject would turn the
    // same text into a number.
    EXPECT_EQ(defaults->integerForKey(L"Title"), 0);
    EXPECT_FALSE(defaults->boolForKey(L"Title"));
    EXPECT_EQ(defaults->stringForKey(L"Title"), L"42");
    EXPECT_EQ(defaults->stringForKey(L"Count"), std::nullopt);
    EXPECT_EQ(defaults->integerForKey(L"Count"), 5);
    // Between number types the getters do convert: the int32_t 5 is read as a double and as a
    // float.
    EXPECT_EQ(defaults->doubleForKey(L"Count"), 5.0);
    EXPECT_EQ(defaults->floatForKey(L"Count"), 5.0f);
    EXPECT_EQ(defaults->arrayForKey(L"Ids"), (Array{int32_t{1}, int32_t{2}}));
    EXPECT_EQ(defaults->arrayForKey(L"Title"), std::nullopt);
    // Empty data is a value and differs from std::nullopt, which marks a wrong kind. The same
    // holds for the empty string array below, against the number array Ids.
    EXPECT_EQ(defaults->dataForKey(L"Blob"), Data{});
    EXPECT_EQ(defaults->stringArrayForKey(L"Names"), std::vector<std::wstring>{});
    EXPECT_EQ(defaults->stringArrayForKey(L"Ids"), std::nullopt);
    EXPECT_EQ(defaults->integerForKey(L"Nobody"), 0);
}

TEST_F(RDUserDefaultsTest, WritesOfNilNumbersAndOtherKinds)
{
    // Nil writes the empty value of the property's type, not its default: Count becomes 0 although
    // it was registered with 5.
    defaults->setObject(Value(), L"Count");
    EXPECT_EQ(user->GetValue(L"Count"), PropertyValue(int32_t{0}));
    defaults->setObject(Value(), L"Ids");
    EXPECT_EQ(user->GetValue(L"Ids"), PropertyValue(std::vector<int32_t>{}));
    defaults->setObject(Value(), L"Title");
    EXPECT_EQ(user->GetValue(L"Title"), PropertyValue(std::wstring()));

    defaults->setBool(true, L"Enabled");
    EXPECT_EQ(user->GetValue(L"Enabled"), PropertyValue(true));
    EXPECT_EQ(defaults->objectForKey(L"Enabled"), Value(true));
    // 0x100000009 is 2^32 + 9. The property holds 32 bits, so only the low part, 9, arrives.
    defaults->setInteger(int64_t{0x100000009}, L"Count");
    EXPECT_EQ(user->GetInt(L"Count"), 9);
    // The fraction is cut off, not rounded: 7.9 becomes 7.
    defaults->setDouble(7.9, L"Count");
    EXPECT_EQ(user->GetInt(L"Count"), 7);

    // Texts serve numbers and numbers texts; arrays keep the elements their vector can use.
    defaults->setObject(Value(L" 12"), L"Count");
    EXPECT_EQ(user->GetInt(L"Count"), 12);
    defaults->setObject(Value(int32_t{3}), L"Title");
    EXPECT_EQ(user->GetString(L"Title"), L"3");
    // Element by element: 4 stays, the text "5" becomes 5, the data is left out and true becomes
    // 1. One unusable element does not spoil the rest.
    defaults->setObject(Value(Array{int32_t{4}, L"5", Data{1}, true}), L"Ids");
    EXPECT_EQ(user->GetValue(L"Ids"), PropertyValue(std::vector<int32_t>{4, 5, 1}));

    // A value the property's type cannot take leaves it alone.
    defaults->setObject(Value(Data{1}), L"Count");
    defaults->setObject(Value(L"7"), L"Ids");
    defaults->setObject(Value(L"text"), L"Blob");
    EXPECT_EQ(user->GetInt(L"Count"), 12);
    EXPECT_EQ(user->GetValue(L"Ids"), PropertyValue(std::vector<int32_t>{4, 5, 1}));
    EXPECT_EQ(user->GetByteArray(L"Blob").length, 0u);

    // Removing a key neither clears the setting nor brings back its default; the 12 stays in
    // place.
    defaults->removeObjectForKey(L"Count");
    EXPECT_EQ(user->GetInt(L"Count"), 12);
    // No resolver knows the key, so the write disappears and does not create a property.
    defaults->setObject(Value(int32_t{1}), L"Nobody");
    EXPECT_FALSE(user->HasProperty(L"Nobody"));
}

TEST_F(RDUserDefaultsTest, AVectorPropertyAlwaysGivesAnArray)
{
    // The registered value is a single int32_t while the type says vector. The type decides the
    // shape, so the caller gets an empty array and neither nil nor a lone 3.
    user->AddProperty(L"Odd", int32_t{3}, kUser, PropertyType::Integer | PropertyType::Vector);
    EXPECT_EQ(defaults->objectForKey(L"Odd"), Value(Array{}));
}

TEST_F(RDUserDefaultsTest, DefaultObjectsHoldExactlyTheTypesAlternative)
{
    // The current value moves to 9 while the default remains 5, so the two lookups can be told
    // apart.
    user->SetProperty(L"Count", int32_t{9}, false, ChangedByUser);
    EXPECT_EQ(defaults->defaultObjectForKey(L"Count"), Value(int32_t{5}));
    user->AddProperty(L"Undefined", PropertyValue(), kUser, PropertyType::Integer);
    EXPECT_TRUE(defaults->defaultObjectForKey(L"Undefined").IsNil());
    // Defaults are not converted: the text "5" under an integer type gives nil, not 5.
    user->AddProperty(L"Mismatch", std::wstring(L"5"), kUser, PropertyType::Integer);
    EXPECT_TRUE(defaults->defaultObjectForKey(L"Mismatch").IsNil());
    EXPECT_TRUE(defaults->defaultObjectForKey(L"Nobody").IsNil());
    EXPECT_EQ(defaults->defaultObjectForKey(L"MachineOnly"), Value(int64_t{7}));
}

TEST_F(RDUserDefaultsTest, URLsAreKeptAsText)
{
    std::wstring home = Utf8ToWString(rdplatform::Paths::HomeFolder().string());
    // Trailing slashes are removed so that adding "/My%20Files/" does not double them. The size
    // check leaves a home of just "/" as it is.
    while (home.size() > 1 && home.back() == L'/')
        home.pop_back();

    defaults->setURL(L"file://" + home + L"/My%20Files/", L"Folder");
    // Three changes on the way in: the home folder becomes "~", %20 becomes a blank and the final
    // slash goes. Reading expands and escapes the path again but does not bring the slash back.
    EXPECT_EQ(user->GetString(L"Folder"), L"~/My Files");
    EXPECT_EQ(defaults->URLForKey(L"Folder"), L"file://" + home + L"/My%20Files");

    // A path outside the home folder stays absolute, since there is nothing to shorten.
    defaults->setURL(L"file:///etc/hosts", L"Folder");
    EXPECT_EQ(user->GetString(L"Folder"), L"/etc/hosts");
    EXPECT_EQ(defaults->URLForKey(L"Folder"), L"file:///etc/hosts");

    // Only file URLs are turned into paths. Other schemes are kept letter for letter, query
    // included.
    defaults->setURL(L"https://example.com/a?b=1", L"Folder");
    EXPECT_EQ(user->GetString(L"Folder"), L"https://example.com/a?b=1");
    EXPECT_EQ(defaults->URLForKey(L"Folder"), L"https://example.com/a?b=1");

    // A lone "~" has no slash after it and must still expand to the home folder.
    user->SetProperty(L"Folder", std::wstring(L"~"), false, ChangedByUser);
    EXPECT_EQ(defaults->URLForKey(L"Folder"), L"file://" + home);
    user->SetProperty(L"Folder", std::wstring(), false, ChangedByUser);
    EXPECT_EQ(defaults->URLForKey(L"Folder"), std::nullopt);

    // Data is never unarchived into anything.
    const uint8_t bytes[] = {'b', 'p', 'l', 'i', 's', 't'};
    defaults->setObject(Value(Data(std::begin(bytes), std::end(bytes))), L"Blob");
    EXPECT_EQ(defaults->URLForKey(L"Blob"), std::nullopt);
    EXPECT_EQ(defaults->URLForKey(L"Count"), std::nullopt);
}

TEST_F(RDUserDefaultsTest, EnforcedKeysRefuseWritesAndAnnounceChanges)
{
    // From here the wrapper refuses writes to Count, so the 8 set through the defaults does not
    // arrive and the 5 remains.
    enforcing->enforced.insert(L"Count");
    defaults->setInteger(8, L"Count");
    EXPECT_EQ(user->GetInt(L"Count"), 5);
    EXPECT_TRUE(defaults->isEnforcedForKey(L"Count"));
    EXPECT_FALSE(defaults->isEnforcedForKey(L"Title"));
    EXPECT_FALSE(defaults->isEnforcedForKey(L"Nobody"));
    // The enforced view answers with a boolean for each key, where the defaults object would give
    // the setting's value.
    EXPECT_EQ(defaults->enforced()->valueForKeyPath(L"Count"), Value(true));
    EXPECT_EQ(defaults->enforced()->valueForKeyPath(L"Title"), Value(false));

    defaults->enforced()->addObserver(recorder, L"Count");
    // Raised by hand because changing the wrapper's set sends no signal. The observer connected
    // through the wrapper, which had passed the slot on to this property.
    user->FindProperty(L"Count")->enforcedChanged(L"Count", true);
    EXPECT_EQ(recorder->Heard(), (std::vector<std::wstring>{L"will Count", L"did Count"}));
    // A value change is no enforcement change.
    recorder->Clear();
    user->SetProperty(L"Title", std::wstring(L"x"), false, ChangedByUser);
    EXPECT_TRUE(recorder->Heard().empty());

    EXPECT_TRUE(defaults->enforced()->removeObserver(recorder.get(), L"Count"));
    // The connection to the settings goes with the last observer, so no slot is left behind.
    EXPECT_EQ(user->FindProperty(L"Count")->enforcedChanged.num_slots(), 0u);
}

TEST_F(RDUserDefaultsTest, ObserversOfOneKeyShareOneConnection)
{
    // The number is measured and not assumed to be zero, so only the difference counts.
    const size_t before = Slots(L"Count");
    auto second = std::make_shared<Recorder>();
    defaults->addObserver(recorder, L"Count");
    defaults->addObserver(second, L"Count");
    EXPECT_EQ(Slots(L"Count"), before + 1);
    // Two observers share one entry and one slot. The entry counts them, because the slot may go
    // only when the last one leaves.
    EXPECT_EQ(defaults->rdUserDefaultsObserver().observationInfos().at(L"Count")->numberOfObservers(), 2u);

    // A write through the bridge comes back as the key's notification.
    defaults->setInteger(6, L"Count");
    EXPECT_EQ(recorder->Heard(), (std::vector<std::wstring>{L"will Count", L"did Count"}));

    EXPECT_TRUE(defaults->removeObserver(recorder.get(), L"Count"));
    EXPECT_FALSE(defaults->removeObserver(recorder.get(), L"Count"));
    user->SetProperty(L"Count", int32_t{7}, false, ChangedByLogic);
    // The second observer has heard two changes at two events each, so 4. The first one left after
    // one change and stays at 2.
    EXPECT_EQ(second->Heard().size(), 4u);
    EXPECT_EQ(recorder->Heard().size(), 2u);

    EXPECT_TRUE(defaults->removeObserver(second.get(), L"Count"));
    EXPECT_EQ(Slots(L"Count"), before);
    EXPECT_TRUE(defaults->rdUserDefaultsObserver().observationInfos().empty());
}

TEST_F(RDUserDefaultsTest, KeysObservedBeforeTheirSettingsAreConnectedLater)
{
    // Registered with its key but not yet given to the defaults object, so for now nobody behind
    // the defaults knows Late.
    auto late = std::make_shared<Settings>(UserDomainFlags, std::vector<std::shared_ptr<ISettingsConverter>>{});
    late->SetStorage(std::make_shared<rdtest::MemoryStorage>());
    late->AddProperty(L"Late", int32_t{1}, kUser, PropertyType::Integer);

    auto second = std::make_shared<Recorder>();
    defaults->addObserver(recorder, L"Late");
    defaults->addObserver(second, L"Late");
    defaults->enforced()->addObserver(recorder, L"Late");
    // Waiting observers are counted per key. The observer of the enforced view is not part of this
    // 2 and waits separately.
    EXPECT_EQ(defaults->rdUserDefaultsObserver().deferredObservationKeyPaths().at(L"Late"), 2u);
    EXPECT_TRUE(defaults->rdUserDefaultsObserver().observationInfos().empty());

    defaults->addSettingsResolver(RDUserDefaultsResolver::userDefaultsResolverWithSettings(late));
    // Adding the resolver alone connects nothing, so this change passes unheard.
    late->SetProperty(L"Late", int32_t{2}, false, ChangedByLogic);
    EXPECT_TRUE(recorder->Heard().empty());

    // This call ties the waiting keys to their settings. It has to come after the resolver was
    // added, or the key would still be unknown.
    defaults->registerSettingsObservers();
    EXPECT_TRUE(defaults->rdUserDefaultsObserver().deferredObservationKeyPaths().empty());
    EXPECT_EQ(defaults->rdUserDefaultsObserver().observationInfos().at(L"Late")->numberOfObservers(), 2u);
    EXPECT_EQ(late->FindProperty(L"Late")->enforcedChanged.num_slots(), 1u);
    // A second round connects nothing twice.
    defaults->registerSettingsObservers();
    EXPECT_EQ(late->FindProperty(L"Late")->changed.num_slots(), 1u);

    late->SetProperty(L"Late", int32_t{3}, false, ChangedByLogic);
    // The recorder watches both the value and the enforcement of Late, yet a value change brings a
    // single pair.
    EXPECT_EQ(recorder->Heard(), (std::vector<std::wstring>{L"will Late", L"did Late"}));
    // Both waiting observers are counted: the first leaving keeps the second served.
    defaults->removeObserver(recorder.get(), L"Late");
    late->SetProperty(L"Late", int32_t{4}, false, ChangedByLogic);
    // Two changes, 3 and 4, at two events each. Had only one waiting observer been counted, the
    // first removal would have cut the connection.
    EXPECT_EQ(second->Heard().size(), 4u);
}

TEST_F(RDUserDefaultsTest, ADeferredObserverThatLeftIsNotConnected)
{
    defaults->addObserver(recorder, L"Nobody");
    // Removal also works on an observer that is still waiting, and it clears the key's count so
    // that a later registration finds nothing to connect.
    EXPECT_TRUE(defaults->removeObserver(recorder.get(), L"Nobody"));
    EXPECT_TRUE(defaults->rdUserDefaultsObserver().deferredObservationKeyPaths().empty());
    // Removing what was never observed changes nothing.
    EXPECT_FALSE(defaults->removeObserver(recorder.get(), L"Count"));
    EXPECT_TRUE(defaults->rdUserDefaultsObserver().observationInfos().empty());
}

TEST_F(RDUserDefaultsTest, WithoutADispatcherNotificationsRunOnTheChangingThread)
{
    defaults->addObserver(recorder, L"Count");
    std::thread::id changer;
    // The thread is joined at once, so changer can be read afterwards without a lock. The pair is
    // complete by then, because the notification ran inside SetProperty.
    std::thread([&] {
        changer = std::this_thread::get_id();
        user->SetProperty(L"Count", int32_t{1}, false, ChangedByLogic);
    }).join();
    EXPECT_EQ(recorder->Heard(), (std::vector<std::wstring>{L"will Count", L"did Count"}));
    EXPECT_EQ(recorder->Threads(), std::set<std::thread::id>{changer});
}

TEST_F(RDUserDefaultsTest, NotificationsArriveOnTheDispatchersThreadInOrder)
{
    auto dispatcher = std::make_shared<ThreadDispatcher>();
    defaults->SetDispatcher(dispatcher);
    defaults->addObserver(recorder, L"Count");
    defaults->addObserver(recorder, L"Title");
    defaults->enforced()->addObserver(recorder, L"Title");

    std::thread([&] {
        // All changes come from one foreign thread, which gives the posted work a definite order
        // to compare with.
        user->SetProperty(L"Count", int32_t{1}, false, ChangedByLogic);
        user->SetProperty(L"Title", std::wstring(L"x"), false, ChangedByLogic);
        user->FindProperty(L"Title")->enforcedChanged(L"Title", true);
    }).join();
    // Posting returns before the observers run, so the test has to wait here before it reads the
    // recorder.
    dispatcher->Drain();

    // The last pair comes from the enforced view. It has the same text as the value pair before
    // it, because the recorder notes only the key.
    EXPECT_EQ(recorder->Heard(), (std::vector<std::wstring>{L"will Count", L"did Count", L"will Title", L"did Title",
                                                            L"will Title", L"did Title"}));
    EXPECT_EQ(recorder->Threads(), std::set<std::thread::id>{dispatcher->Id()});

    // Work still queued when the defaults object goes finds nothing to notify.
    recorder->Clear();
    std::promise<void> release;
    // This work blocks the dispatcher's thread, so the notification for the next change stays in
    // the queue until the defaults object is gone. Without it the notification could be delivered
    // first and the test would prove nothing.
    dispatcher->Post([&release] { release.get_future().wait(); });
    user->SetProperty(L"Count", int32_t{2}, false, ChangedByLogic);
    // Queued work must not keep the defaults object alive or use it after this point. Once
    // released, the queue runs dry and the recorder stays empty.
    defaults.reset();
    release.set_value();
    dispatcher->Drain();
    EXPECT_TRUE(recorder->Heard().empty());
}

TEST_F(RDUserDefaultsTest, TheProcessObjectIsMadeOnceUntilReset)
{
    std::shared_ptr<RDUserDefaults> shared = RDUserDefaults::rdUserDefaults();
    EXPECT_EQ(RDUserDefaults::rdUserDefaults(), shared);
    shared->addSettingsResolver(RDUserDefaultsResolver::userDefaultsResolverWithSettings(user));
    shared->addObserver(recorder, L"Count");
    // A weak pointer shows later whether the object is really gone, without keeping it alive.
    std::weak_ptr<RDUserDefaults> weak = shared;

    RDUserDefaults::resetRDUserDefaults();
    // The old object is still held by shared, so its address cannot be reused and the inequality
    // is meaningful. This call also creates a new process object, which the next reset drops.
    EXPECT_NE(RDUserDefaults::rdUserDefaults(), shared);
    RDUserDefaults::resetRDUserDefaults();
    // A second reset in a row finds no object and must be harmless.
    RDUserDefaults::resetRDUserDefaults();

    // Still held here, the old object keeps working; once released, its connection goes with it.
    user->SetProperty(L"Count", int32_t{1}, false, ChangedByLogic);
    EXPECT_EQ(recorder->Heard().size(), 2u);
    // Counted while the old object is still connected; releasing it has to take away exactly one
    // slot.
    const size_t slots = Slots(L"Count");
    shared.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(Slots(L"Count"), slots - 1);
}

TEST_F(RDUserDefaultsTest, UnsignedIntegersReadOnlyNumbers)
{
    // 4000000000 is above the int32_t maximum of 2147483647, so it needs the 64-bit property. The
    // 9 below fits the 32-bit one.
    defaults->setUnsignedInteger(4000000000u, L"MachineOnly");
    EXPECT_EQ(machine->GetValue(L"MachineOnly"), PropertyValue(int64_t{4000000000}));
    EXPECT_EQ(defaults->unsignedIntegerForKey(L"MachineOnly"), 4000000000u);
    defaults->setUnsignedInteger(9, L"Count");
    EXPECT_EQ(user->GetValue(L"Count"), PropertyValue(int32_t{9}));
    EXPECT_EQ(defaults->unsignedIntegerForKey(L"Count"), 9u);

    user->SetProperty(L"Title", std::wstring(L"42"), false, ChangedByLogic);
    EXPECT_EQ(defaults->unsignedIntegerForKey(L"Title"), 0u);
    EXPECT_EQ(defaults->unsignedIntegerForKey(L"Blob"), 0u);
    EXPECT_EQ(defaults->unsignedIntegerForKey(L"Nobody"), 0u);
    user->SetProperty(L"Count", int32_t{-1}, false, ChangedByLogic);
    // The -1 is widened with its sign and then read as unsigned, which gives 2^64 - 1 and not
    // 4294967295 or 0.
    EXPECT_EQ(defaults->unsignedIntegerForKey(L"Count"), std::numeric_limits<uint64_t>::max());
}

TEST_F(RDUserDefaultsTest, ByteArraySettingsAsData)
{
    // A null pointer is accepted and means the same as empty data: length 0 and no buffer.
    EXPECT_EQ(byteArrayTupleWithData(nullptr).length, 0u);
    EXPECT_EQ(byteArrayTupleWithData(nullptr).data, nullptr);
    const Data empty;
    EXPECT_EQ(byteArrayTupleWithData(&empty).length, 0u);
    EXPECT_TRUE(dataWithByteArrayTuple(ByteArrayTuple()).empty());

    // The zero byte comes first on purpose: the length must be taken from the container, not from
    // a terminator.
    const Data bytes{0x00, 0xff, 0x10};
    const ByteArrayTuple tuple = byteArrayTupleWithData(&bytes);
    ASSERT_EQ(tuple.length, 3u);
    EXPECT_EQ(Data(tuple.begin(), tuple.end()), bytes);
    // The tuple has its own buffer, so it does not depend on the lifetime of the source data.
    EXPECT_NE(tuple.begin(), bytes.data()) << "a copy";

    // Through the defaults into the setting and back.
    defaults->setObject(Value(dataWithByteArrayTuple(tuple)), L"Blob");
    EXPECT_EQ(user->GetValue(L"Blob"), PropertyValue(tuple));
    const std::optional<Data> read = defaults->dataForKey(L"Blob");
    // ASSERT ends the test here if nothing was read, because the next line dereferences the
    // optional.
    ASSERT_TRUE(read);
    // The right buffer was copied separately, so this equality compares the bytes and not the
    // pointers.
    EXPECT_EQ(byteArrayTupleWithData(&*read), tuple);
}
