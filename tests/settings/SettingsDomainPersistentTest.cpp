#include "settings/SettingsDomainPersistent.h"

#include "core/CException.h"
#include "core/ModuleType.h"
#include "settings/PropertyHandler.h"
#include "settings/StoragePlist.h"
#include "support/LogCapture.h"
#include "support/MemoryStorage.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <optional>

using namespace rdhelper;
using rdtest::MemoryStorage;

namespace {

// The capture holds the text, in UTF-8.
bool LoggedLines(const rdtest::LogCapture& log, const std::string& text)
{
    return log.Text().find(text) != std::string::npos;
}

class Environment {
public:
    Environment(uint32_t module, bool root, std::shared_ptr<MemoryStorage> machine = nullptr)
    {
        SetModuleType(module);
        SettingsDomainPersistent::SetRootUserTestForTesting([root] { return root; });
        SettingsDomainPersistent::SetMachineStorageOpener([machine]() -> std::shared_ptr<StorageInterface> { return machine; });
    }
    ~Environment()
    {
        SetModuleType(1);
        SettingsDomainPersistent::SetRootUserTestForTesting({});
        SettingsDomainPersistent::SetMachineStorageOpener({});
    }
};

enum class Outcome { None, Write, Delete };

std::ostream& operator<<(std::ostream& os, Outcome o)
{
    return os << (o == Outcome::None ? "none" : o == Outcome::Write ? "write" : "delete");
}

// One set of an integer (or, with type 16, boolean) property. The default is 0 (false).
struct SetCase {
    const char* what;
    uint32_t module = 1;
    bool root = false;
    PropertyFlags domain = UserDomainFlags;
    PropertyFlags flags = {PropertyBit::UserDomain, 2};
    int32_t newValue = 3;
    int32_t current = 0;
    bool doNotStore = false;
    uint32_t defaultCount = 1;
    bool stored = false;                  // the storage holds the key before the set
    std::optional<int32_t> machineValue = std::nullopt;  // the any-user storage's value of the key
    int32_t machineScope = StorageInterface::ScopeAnyUser;
    int32_t scope = StorageInterface::ScopeCurrentUser;
    bool hasValueThrows = false;
    Outcome expected = Outcome::Write;
};

PropertyValue AsValue(const PropertyFlags& flags, int32_t v)
{
    return flags.type == 16 ? PropertyValue(v != 0) : PropertyValue(v);
}

Outcome RunSet(const SetCase& c)
{
    std::shared_ptr<MemoryStorage> machine;
    if (c.machineValue) {
        machine = std::make_shared<MemoryStorage>(c.machineScope);
        machine->Put(L"Key", *c.machineValue);
    }
    Environment env(c.module, c.root, machine);
    auto storage = std::make_shared<MemoryStorage>(c.scope);
    if (c.stored)
        storage->Put(L"Key", c.current);
    storage->throwOnHasValue = c.hasValueThrows;

    SettingsDomainPersistent domain(c.domain);
    const PropertyFlags mask = c.domain;
    EXPECT_TRUE(domain.SetPropInternal(L"Key", c.flags, AsValue(c.flags, c.newValue), AsValue(c.flags, c.current),
                                       AsValue(c.flags, 0), c.doNotStore, c.defaultCount, mask, storage,
                                       ChangedByLogic))
        << c.what;
    // Memory and origin follow every set, whatever the storage does.
    EXPECT_EQ(domain.GetValue(L"Key"), AsValue(c.flags, c.newValue)) << c.what;
    EXPECT_EQ(domain.GetChangedBy(L"Key"), ChangedByLogic) << c.what;

    const auto& changes = storage->Changes();
    if (changes.empty())
        return Outcome::None;
    EXPECT_EQ(changes.size(), 1u) << c.what;
    return changes[0] == L"Delete Key" ? Outcome::Delete : Outcome::Write;
}

constexpr uint32_t U = PropertyBit::UserDomain;
constexpr uint32_t M = PropertyBit::MachineDomain;
constexpr uint32_t OV = PropertyBit::OrvatineEditions;
constexpr uint32_t PQ = PropertyBit::PelloquinEditions;
constexpr uint32_t IfStored = PropertyBit::EditionsIfStored;

} // namespace

TEST(SettingsDomainPersistentTest, WriteAndDeleteFollowFlagsEditionAndUser)
{
    const SetCase cases[] = {
        {.what = "plain set writes"},
        {.what = "back to the default deletes", .newValue = 0, .current = 3, .stored = true, .expected = Outcome::Delete},
        {.what = "doNotStore", .doNotStore = true, .expected = Outcome::None},
        {.what = "outside the mask", .flags = {M, 2}, .expected = Outcome::None},
        {.what = "never-store bit", .flags = {U | PropertyBit::NeverStore, 2}, .expected = Outcome::None},
        {.what = "unchanged value", .newValue = 3, .current = 3, .expected = Outcome::None},
        {.what = "unchanged, two defaults", .newValue = 3, .current = 3, .defaultCount = 2},
        {.what = "no default domain never deletes", .newValue = 0, .current = 3, .defaultCount = 0},
        {.what = "portable", .module = 5, .flags = {U | PropertyBit::PortableEdition, 2}, .expected = Outcome::None},
        {.what = "OV without bits", .module = 2, .expected = Outcome::None},
        {.what = "OV with 0x100", .module = 2, .flags = {U | OV, 2}},
        {.what = "OVC with 0x1000 only", .module = 3, .flags = {U | PQ, 2}, .expected = Outcome::None},
        {.what = "OV if stored, absent", .module = 2, .flags = {U | IfStored, 2}, .expected = Outcome::None},
        {.what = "OV if stored, present", .module = 2, .flags = {U | IfStored, 2}, .stored = true},
        {.what = "OV if stored, HasValue throws", .module = 2, .flags = {U | IfStored, 2}, .stored = true,
         .hasValueThrows = true, .expected = Outcome::None},
        {.what = "OV deletes the default", .module = 2, .flags = {U | OV, 2}, .newValue = 0, .current = 3,
         .stored = true, .expected = Outcome::Delete},
        {.what = "PQ with 0x100 only", .module = 10, .flags = {U | OV, 2}, .expected = Outcome::None},
        {.what = "PQ with 0x1000", .module = 11, .flags = {U | PQ, 2}},
        {.what = "module 20 with 0x1000", .module = 20, .flags = {U | PQ, 2}},
        {.what = "module 20 if stored, present", .module = 20, .flags = {U | IfStored, 2}, .stored = true},
        {.what = "module 25 without 0x100", .module = 25, .flags = {U | PQ, 2}, .expected = Outcome::None},
        {.what = "module 25 with 0x100", .module = 25, .flags = {U | OV, 2}},
        {.what = "module 25 if stored, present", .module = 25, .flags = {U | IfStored, 2}, .stored = true},
        {.what = "module 26 is not restricted", .module = 26},
        {.what = "root, user mask", .root = true, .expected = Outcome::None},
        {.what = "root, machine mask", .root = true, .domain = MachineDomainFlags, .flags = {M, 2}},
        {.what = "machine, held machine-wide", .domain = MachineDomainFlags, .flags = {M, 16}, .newValue = 1,
         .machineValue = 5, .expected = Outcome::Delete},
        {.what = "machine, held machine-wide, storage is any-user", .domain = MachineDomainFlags, .flags = {M, 16},
         .newValue = 1, .machineValue = 1, .scope = StorageInterface::ScopeAnyUser},
        {.what = "machine, held machine-wide, root", .root = true, .domain = MachineDomainFlags, .flags = {M, 16},
         .newValue = 1, .machineValue = 1},
        {.what = "machine, value held by a machine storage of the user's own", .domain = MachineDomainFlags,
         .flags = {M, 2}, .machineValue = 3, .machineScope = StorageInterface::ScopeCurrentUser},
        {.what = "machine, other machine-wide value", .domain = MachineDomainFlags, .flags = {M, 2}, .newValue = 4,
         .machineValue = 5},
        {.what = "machine, no machine-wide value", .domain = MachineDomainFlags, .flags = {M, 2}},
        {.what = "user domain ignores the machine-wide value", .machineValue = 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RunSet(c), c.expected) << c.what;
}

TEST(SettingsDomainPersistentTest, NoStorageKeepsTheValueInMemory)
{
    Environment env(1, false);
    SettingsDomainPersistent domain(UserDomainFlags);
    EXPECT_TRUE(domain.SetPropInternal(L"Key", {U, 2}, int32_t{3}, int32_t{0}, int32_t{0}, false, 1, UserDomainFlags,
                                       nullptr, ChangedByUser));
    EXPECT_EQ(domain.GetValue(L"Key"), PropertyValue(int32_t{3}));
    EXPECT_EQ(domain.GetChangedBy(L"Key"), ChangedByUser);
    EXPECT_EQ(domain.GetChangedBy(L"Unknown"), ChangedByUser);
}

TEST(SettingsDomainPersistentTest, DeleteFailureIsLoggedAndTheValueHeld)
{
    Environment env(1, false);
    auto storage = std::make_shared<MemoryStorage>();
    storage->throwOnDelete = true;
    SettingsDomainPersistent domain(UserDomainFlags);
    rdtest::LogCapture log;
    domain.SetPropInternal(L"Key", {U, 2}, int32_t{0}, int32_t{3}, int32_t{0}, false, 1, UserDomainFlags, storage,
                           ChangedByUser);
    EXPECT_TRUE(LoggedLines(log, "SettingsDomainPersistent::SetPropInternal() DeleteValue exception: "
                             "MemoryStorage: delete failed"));
    EXPECT_EQ(domain.GetValue(L"Key"), PropertyValue(int32_t{0}));
}

TEST(SettingsDomainPersistentTest, EachStorageTypeUsesItsOwnOperationsBothWays)
{
    Environment env(1, false);
    ByteArrayTuple bytes = ByteArrayTuple::Allocate(3);
    bytes.data[1] = 7;
    const struct {
        uint32_t type;
        PropertyValue value;
        bool encrypted;
    } cases[] = {
        {1, 2.5, false},
        {2, int32_t{-3}, false},
        {4, int64_t{1} << 40, false},
        {8, std::wstring(L"text"), false},
        {16, true, false},
        {32, bytes, false},
        {66, std::vector<int32_t>{1, 2}, false},
        {68, std::vector<int64_t>{int64_t{1} << 33}, false},
        {72, std::vector<std::wstring>{L"a", L"b"}, false},
        {80, std::vector<bool>{true, false}, false},
        {96, std::vector<ByteArrayTuple>{bytes}, false},
        {136, std::wstring(L"secret"), true},
        {264, std::wstring(L"secret"), true},
        {160, bytes, true},
        {288, bytes, true},
        {194, std::vector<int32_t>{4}, true},
        {322, std::vector<int32_t>{4}, true},
        {200, std::vector<std::wstring>{L"x"}, true},
        {328, std::vector<std::wstring>{L"x"}, true},
    };
    for (const auto& c : cases) {
        const PropertyFlags flags{U, c.type};
        auto storage = std::make_shared<MemoryStorage>();
        SettingsDomainPersistent writer(UserDomainFlags);
        writer.SetPropInternal(L"Key", flags, c.value, PropertyValue{}, PropertyValue{}, false, 1, UserDomainFlags,
                               storage, ChangedByUser);
        ASSERT_NE(storage->Find(L"Key"), nullptr) << c.type;
        EXPECT_EQ(storage->Find(L"Key")->encrypted, c.encrypted) << c.type;

        auto handler = std::make_shared<PropertyHandler>(UserDomainFlags);
        handler->AddProperty(L"Key", PropertyValue{}, flags);
        SettingsDomainPersistent reader(UserDomainFlags);
        EXPECT_TRUE(reader.LoadFromStorage(storage, {}, handler));
        EXPECT_EQ(reader.GetValue(L"Key"), c.value) << c.type;
    }
}

TEST(SettingsDomainPersistentTest, MemoryOnlyTypeCodesNeverReachTheStorage)
{
    Environment env(1, false);
    for (uint32_t type : {0u, 3u, 64u, 128u, 256u}) {
        auto storage = std::make_shared<MemoryStorage>();
        SettingsDomainPersistent domain(UserDomainFlags);
        EXPECT_TRUE(domain.SetPropInternal(L"Key", {U, type}, int32_t{3}, PropertyValue{}, int32_t{0}, false, 1,
                                           UserDomainFlags, storage, ChangedByUser));
        EXPECT_TRUE(storage->Changes().empty()) << type;
        EXPECT_EQ(domain.GetValue(L"Key"), PropertyValue(int32_t{3}));
    }
}

TEST(SettingsDomainPersistentTest, WrongAlternativeChangesNothing)
{
    Environment env(1, false);
    auto storage = std::make_shared<MemoryStorage>();
    SettingsDomainPersistent domain(UserDomainFlags);
    rdtest::LogCapture log;
    EXPECT_FALSE(domain.SetPropInternal(L"Key", {U, 16}, int32_t{1}, false, false, false, 1, UserDomainFlags,
                                        storage, ChangedByLogic));
    EXPECT_EQ(domain.GetValue(L"Key"), PropertyValue{});
    EXPECT_EQ(domain.GetChangedBy(L"Key"), ChangedByUser);
    EXPECT_TRUE(storage->Changes().empty());
    EXPECT_TRUE(LoggedLines(log, "'Key'"));
}

namespace {

struct LoadCase {
    const char* what;
    uint32_t module;
    uint32_t flags;
    PropertyFlags exclude;
    bool loaded;
};

} // namespace

TEST(SettingsDomainPersistentTest, LoadAdmitsByDomainExclusionAndEdition)
{
    const LoadCase cases[] = {
        {"user property", 1, U, {}, true},
        {"machine property in the user domain", 1, M, {}, false},
        {"both domains", 1, U | M, {}, true},
        {"never-load bit", 1, U | PropertyBit::NeverLoad, {}, false},
        {"excluded", 1, U | 0x80, {0x80, 0}, false},
        {"not excluded", 1, U, {0x80, 0}, true},
        {"only part of the exclusion", 1, U | 0x80, {0x84, 0}, true},
        {"portable without 0x800", 5, U, {}, false},
        {"portable with 0x800", 5, U | PropertyBit::PortableEdition, {}, true},
        {"OV without bits", 2, U, {}, false},
        {"OV with 0x100", 2, U | OV, {}, true},
        {"OVC if stored", 3, U | IfStored, {}, true},
        {"OV with 0x1000", 2, U | PQ, {}, false},
        {"PQ with 0x1000", 10, U | PQ, {}, true},
        {"PQ with 0x100", 11, U | OV, {}, false},
        {"module 20 if stored", 20, U | IfStored, {}, true},
        {"module 26 without 0x4000", 26, U, {}, false},
        {"module 26 with 0x4000", 26, U | PropertyBit::Module26Edition, {}, true},
        {"module 25 is not restricted", 25, U, {}, true},
    };
    for (const auto& c : cases) {
        Environment env(c.module, false);
        auto storage = std::make_shared<MemoryStorage>();
        storage->Put(L"Key", int32_t{9});
        auto handler = std::make_shared<PropertyHandler>(UserDomainFlags);
        handler->AddProperty(L"Key", int32_t{0}, {c.flags, 2});
        SettingsDomainPersistent domain(UserDomainFlags);
        EXPECT_TRUE(domain.LoadFromStorage(storage, c.exclude, handler));
        EXPECT_EQ(domain.GetValue(L"Key") == PropertyValue(int32_t{9}), c.loaded) << c.what;
    }
}

TEST(SettingsDomainPersistentTest, LoadReadsBooleansFromIntegersAndRecordsNoOrigin)
{
    Environment env(1, false);
    auto storage = std::make_shared<MemoryStorage>();
    storage->Put(L"Flag", int32_t{5});
    storage->Put(L"Name", int32_t{5});  // wrong kind for a string: absent
    auto handler = std::make_shared<PropertyHandler>(UserDomainFlags);
    handler->AddProperty(L"Flag", false, {U, 16});
    handler->AddProperty(L"Name", std::wstring(L"n"), {U, 8});
    SettingsDomainPersistent domain(UserDomainFlags);
    domain.SetChangedBy(L"Flag", ChangedByLogic);
    EXPECT_TRUE(domain.LoadFromStorage(storage, {}, handler));
    EXPECT_EQ(domain.GetValue(L"Flag"), PropertyValue(true));
    EXPECT_EQ(domain.GetValue(L"Name"), PropertyValue{});
    EXPECT_EQ(domain.GetChangedBy(L"Flag"), ChangedByLogic);
    EXPECT_EQ(storage->Changes(), (std::vector<std::wstring>{L"BeginLoad", L"Synchronize"}));
}

TEST(SettingsDomainPersistentTest, LoadWithoutStorageAnswersFalseAndDropsTheStorage)
{
    Environment env(1, false);
    auto handler = std::make_shared<PropertyHandler>(UserDomainFlags);
    SettingsDomainPersistent domain(UserDomainFlags);
    domain.SetValue(L"Key", int32_t{1});
    domain.SetStorage(std::make_shared<MemoryStorage>());
    EXPECT_FALSE(domain.LoadFromStorage(nullptr, {}, handler));
    EXPECT_EQ(domain.GetStorage(), nullptr);
    EXPECT_EQ(domain.GetValue(L"Key"), PropertyValue(int32_t{1}));
}

TEST(SettingsDomainPersistentTest, BeginLoadFailureIsLoggedAndReadFailurePasses)
{
    Environment env(1, false);
    auto storage = std::make_shared<MemoryStorage>();
    storage->Put(L"Key", int32_t{4});
    storage->throwOnBeginLoad = true;
    auto handler = std::make_shared<PropertyHandler>(UserDomainFlags);
    handler->AddProperty(L"Key", int32_t{0}, {U, 2});
    SettingsDomainPersistent domain(UserDomainFlags);
    {
        rdtest::LogCapture log;
        EXPECT_TRUE(domain.LoadFromStorage(storage, {}, handler));
        EXPECT_TRUE(LoggedLines(log, "SettingsDomainPersistent::LoadFromStorage() load from storage exception: "
                                 "MemoryStorage: BeginLoad failed"));
    }
    EXPECT_EQ(domain.GetValue(L"Key"), PropertyValue(int32_t{4}));

    storage->throwOnRead = true;
    EXPECT_THROW(domain.LoadFromStorage(storage, {}, handler), CException);
}

TEST(SettingsDomainPersistentTest, OwnMachineDomainOfAUserIsNotTakenForTheMachineWideOne)
{
    rdtest::ScopedConfigFolders folders;
    StoragePlist::SetMachineWideTestForTesting([] { return false; });
    SettingsDomainPersistent::SetRootUserTestForTesting([] { return false; });
    SetModuleType(1);

    auto handler = std::make_shared<PropertyHandler>(MachineDomainFlags);
    handler->AddProperty(L"Key", int32_t{0}, {M, 2});
    ASSERT_TRUE(handler->LoadFromStorage(CreatePlistStorage(1), {}));
    // Another process of the same user stores the value first; this one then sets it too.
    CreatePlistStorage(1)->WriteInt(L"Key", 5);
    handler->SetProperty(L"Key", int32_t{5}, false, ChangedByUser);
    EXPECT_EQ(CreatePlistStorage(1)->ReadInt(L"Key"), std::optional<int32_t>(5));

    StoragePlist::SetMachineWideTestForTesting(nullptr);
    SettingsDomainPersistent::SetRootUserTestForTesting({});
}
