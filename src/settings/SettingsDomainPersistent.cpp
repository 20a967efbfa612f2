#include "settings/SettingsDomainPersistent.h"

#include "core/PropertyValueEquality.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/ModuleType.h"
#include "ipc/UserIdentity.h"
#include "settings/Property.h"
#include "settings/PropertyHandler.h"
#include "settings/StorageInterface.h"
#include "settings/StoragePlist.h"

#include <boost/format.hpp>

#include <optional>

namespace rdhelper {
namespace {

// How a storage type code is kept; the alternative is the PropertyValue index it stores.
enum class StorageKind {
    None,
    Double, Int, Int64, String, Bool, ByteArray,
    IntVector, Int64Vector, StringVector, BoolVector, ByteArrayVector,
    CryptedString, CryptedByteArray, CryptedIntVector, CryptedStringVector, CryptedByteArrayVector,
};

StorageKind KindOfType(uint32_t type)
{
    switch (type) {
    case 1: return StorageKind::Double;
    case 2: return StorageKind::Int;
    case 4: return StorageKind::Int64;
    case 8: return StorageKind::String;
    case 16: return StorageKind::Bool;
    case 32: return StorageKind::ByteArray;
    case 66: return StorageKind::IntVector;
    case 68: return StorageKind::Int64Vector;
    case 72: return StorageKind::StringVector;
    case 80: return StorageKind::BoolVector;
    case 96: return StorageKind::ByteArrayVector;
    case 136: case 264: return StorageKind::CryptedString;
    case 160: case 288: return StorageKind::CryptedByteArray;
    case 194: case 322: return StorageKind::CryptedIntVector;
    case 200: case 328: return StorageKind::CryptedStringVector;
    case 224: case 352: return StorageKind::CryptedByteArrayVector;
    default: return StorageKind::None;
    }
}

template <class T>
size_t IndexOf()
{
    return PropertyValue(std::in_place_type<T>).index();
}

std::optional<size_t> AlternativeOf(StorageKind kind)
{
    switch (kind) {
    case StorageKind::None: return std::nullopt;
    case StorageKind::Double: return IndexOf<double>();
    case StorageKind::Int: return IndexOf<int32_t>();
    case StorageKind::Int64: return IndexOf<int64_t>();
    case StorageKind::String: case StorageKind::CryptedString: return IndexOf<std::wstring>();
    case StorageKind::Bool: return IndexOf<bool>();
    case StorageKind::ByteArray: case StorageKind::CryptedByteArray: return IndexOf<ByteArrayTuple>();
    case StorageKind::IntVector: case StorageKind::CryptedIntVector: return IndexOf<std::vector<int32_t>>();
    case StorageKind::Int64Vector: return IndexOf<std::vector<int64_t>>();
    case StorageKind::StringVector: case StorageKind::CryptedStringVector: return IndexOf<std::vector<std::wstring>>();
    case StorageKind::BoolVector: return IndexOf<std::vector<bool>>();
    case StorageKind::ByteArrayVector: case StorageKind::CryptedByteArrayVector:
        return IndexOf<std::vector<ByteArrayTuple>>();
    }
    return std::nullopt;
}

// The value must already hold the alternative of the flags' storage type.
void WriteValue(StorageInterface& s, const std::wstring& key, const PropertyFlags& flags, const PropertyValue& v)
{
    switch (KindOfType(flags.type)) {
    case StorageKind::None: break;
    case StorageKind::Double: s.WriteDouble(key, std::get<double>(v)); break;
    case StorageKind::Int: s.WriteInt(key, std::get<int32_t>(v)); break;
    case StorageKind::Int64: s.WriteInt64(key, std::get<int64_t>(v)); break;
    case StorageKind::String: s.WriteString(key, std::get<std::wstring>(v)); break;
    case StorageKind::Bool: s.WriteInt(key, std::get<bool>(v) ? 1 : 0); break;
    case StorageKind::ByteArray: s.WriteByteArray(key, std::get<ByteArrayTuple>(v)); break;
    case StorageKind::IntVector: s.WriteIntVector(key, std::get<std::vector<int32_t>>(v)); break;
    case StorageKind::Int64Vector: s.WriteInt64Vector(key, std::get<std::vector<int64_t>>(v)); break;
    case StorageKind::StringVector: s.WriteStringVector(key, std::get<std::vector<std::wstring>>(v)); break;
    case StorageKind::BoolVector: s.WriteBoolVector(key, std::get<std::vector<bool>>(v)); break;
    case StorageKind::ByteArrayVector: s.WriteByteArrayVector(key, std::get<std::vector<ByteArrayTuple>>(v)); break;
    case StorageKind::CryptedString: s.SaveCryptedString(key, std::get<std::wstring>(v), flags); break;
    case StorageKind::CryptedByteArray: s.SaveCryptedByteArray(key, std::get<ByteArrayTuple>(v), flags); break;
    case StorageKind::CryptedIntVector: s.SaveCryptedIntVector(key, std::get<std::vector<int32_t>>(v), flags); break;
    case StorageKind::CryptedStringVector:
        s.SaveCryptedStringVector(key, std::get<std::vector<std::wstring>>(v), flags);
        break;
    case StorageKind::CryptedByteArrayVector:
        s.SaveCryptedByteArrayVector(key, std::get<std::vector<ByteArrayTuple>>(v), flags);
        break;
    }
}

template <class T>
std::optional<PropertyValue> Wrap(std::optional<T>&& v)
{
    if (!v)
        return std::nullopt;
    return PropertyValue(std::move(*v));
}

std::optional<PropertyValue> ReadValue(StorageInterface& s, const std::wstring& key, const PropertyFlags& flags)
{
    switch (KindOfType(flags.type)) {
    case StorageKind::None: return std::nullopt;
    case StorageKind::Double: return Wrap(s.ReadDouble(key));
    case StorageKind::Int: return Wrap(s.ReadInt(key));
    case StorageKind::Int64: return Wrap(s.ReadInt64(key));
    case StorageKind::String: return Wrap(s.ReadString(key));
    case StorageKind::Bool: {
        auto stored = s.ReadInt(key);
        if (!stored)
            return std::nullopt;
        return PropertyValue(*stored != 0);
    }
    case StorageKind::ByteArray: return Wrap(s.ReadByteArray(key));
    case StorageKind::IntVector: return Wrap(s.ReadIntVector(key));
    case StorageKind::Int64Vector: return Wrap(s.ReadInt64Vector(key));
    case StorageKind::StringVector: return Wrap(s.ReadStringVector(key));
    case StorageKind::BoolVector: return Wrap(s.ReadBoolVector(key));
    case StorageKind::ByteArrayVector: return Wrap(s.ReadByteArrayVector(key));
    case StorageKind::CryptedString: return Wrap(s.LoadCryptedString(key, flags));
    case StorageKind::CryptedByteArray: return Wrap(s.LoadCryptedByteArray(key, flags));
    case StorageKind::CryptedIntVector: return Wrap(s.LoadCryptedIntVector(key, flags));
    case StorageKind::CryptedStringVector: return Wrap(s.LoadCryptedStringVector(key, flags));
    case StorageKind::CryptedByteArrayVector: return Wrap(s.LoadCryptedByteArrayVector(key, flags));
    }
    return std::nullopt;
}

bool Contains(const PropertyFlags& outer, const PropertyFlags& inner)
{
    return (inner.flags & ~outer.flags) == 0 && (inner.type & ~outer.type) == 0;
}

void LogStorageError(const wchar_t* context, const CException& e)
{
    if (GetLogLevel() <= LogLevel::Error)
        LogException(context, e);
}

struct ProcessHooks {
    std::mutex mutex;
    SettingsDomainPersistent::StorageOpener openMachineStorage;
    std::function<bool()> isRoot;
};

ProcessHooks& Hooks()
{
    static ProcessHooks hooks;
    return hooks;
}

bool IsRoot()
{
    std::function<bool()> test;
    {
        std::lock_guard lock(Hooks().mutex);
        test = Hooks().isRoot;
    }
    return test ? test() : IsCurrentUserRootUser();
}

std::shared_ptr<StorageInterface> OpenMachineStorage()
{
    SettingsDomainPersistent::StorageOpener open;
    {
        std::lock_guard lock(Hooks().mutex);
        open = Hooks().openMachineStorage;
    }
    return open ? open() : CreatePlistStorage(1);
}

} // namespace

SettingsDomainPersistent::SettingsDomainPersistent(const PropertyFlags& domainFlags) : m_domainFlags(domainFlags) {}

void SettingsDomainPersistent::SetMachineStorageOpener(StorageOpener opener)
{
    std::lock_guard lock(Hooks().mutex);
    Hooks().openMachineStorage = std::move(opener);
}

void SettingsDomainPersistent::SetRootUserTestForTesting(std::function<bool()> isRoot)
{
    std::lock_guard lock(Hooks().mutex);
    Hooks().isRoot = std::move(isRoot);
}

bool SettingsDomainPersistent::SetPropInternal(const std::wstring& key, const PropertyFlags& flags,
                                               const PropertyValue& newValue, const PropertyValue& currentValue,
                                               const PropertyValue& defaultValue, bool doNotStore,
                                               uint32_t defaultCount, const PropertyFlags& mask,
                                               const std::shared_ptr<StorageInterface>& storage,
                                               PropertyChangedBy changedBy)
{
    // A value of another type (from another process, say) would make the storage write fail and
    // every typed read of the key fail after it; refuse it before anything changes.
    auto alternative = AlternativeOf(KindOfType(flags.type));
    if (alternative && *alternative != newValue.index()) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"SettingsDomainPersistent::SetPropInternal: value of type %1% for '%2%' does not fit "
                              L"storage type %3%, ignored") % newValue.index() % key % flags.type);
        return false;
    }

    if (ShouldWrite(key, flags, newValue, currentValue, doNotStore, defaultCount, mask, storage.get())) {
        if (ShouldDelete(key, flags, newValue, defaultValue, defaultCount, *storage)) {
            try {
                storage->DeleteValue(key);
            } catch (const CException& e) {
                LogStorageError(L"SettingsDomainPersistent::SetPropInternal() DeleteValue", e);
            }
        } else {
            try {
                WriteValue(*storage, key, flags, newValue);
            } catch (const CException& e) {
                LogStorageError(L"SettingsDomainPersistent::SetPropInternal() save to storage", e);
            }
        }
    }
    SetValue(key, newValue);
    SetChangedBy(key, changedBy);
    return true;
}

bool SettingsDomainPersistent::ShouldWrite(const std::wstring& key, const PropertyFlags& flags,
                                           const PropertyValue& newValue, const PropertyValue& currentValue,
                                           bool doNotStore, uint32_t defaultCount, const PropertyFlags& mask,
                                           StorageInterface* storage) const
{
    if (!storage || (flags.flags & PropertyBit::NeverStore))
        return false;
    if (doNotStore)
        return false;
    if (((flags.flags & mask.flags) | (flags.type & mask.type)) == 0)
        return false;
    if (IsPortableModule())
        return false;
    if (PropertyValuesEqual(newValue, currentValue) && defaultCount < 2)
        return false;

    const bool editionRestricted = (IsOrvatineModule() && !(flags.flags & PropertyBit::OrvatineEditions)) ||
                                   (IsPelloquinModule() && !(flags.flags & PropertyBit::PelloquinEditions)) ||
                                   (IsModule25() && !(flags.flags & PropertyBit::OrvatineEditions));
    if (editionRestricted) {
        if (!(flags.flags & PropertyBit::EditionsIfStored))
            return false;
        try {
            if (!storage->HasValue(key))
                return false;
        } catch (const CException&) {
            return false;
        }
    }

    if (mask == UserDomainFlags && IsRoot())
        return false;
    return true;
}

bool SettingsDomainPersistent::ShouldDelete(const std::wstring& key, const PropertyFlags& flags,
                                            const PropertyValue& newValue, const PropertyValue& defaultValue,
                                            uint32_t defaultCount, StorageInterface& storage) const
{
    if (defaultCount != 1)
        return false;
    if (PropertyValuesEqual(newValue, defaultValue))
        return true;
    // A machine setting that the machine-wide storage already holds is not duplicated into a
    // user's own copy of the machine settings.
    return m_domainFlags == MachineDomainFlags && !IsRoot() && storage.GetScope() != StorageInterface::ScopeAnyUser &&
           MachineStorageHolds(key, flags, newValue);
}

bool SettingsDomainPersistent::MachineStorageHolds(const std::wstring& key, const PropertyFlags& flags,
                                                   const PropertyValue& value) const
{
    // An ordinary user's process keeps its machine settings in a domain of its own; only a storage
    // that is really machine-wide counts, or a set would delete a value because it is stored.
    try {
        auto machine = OpenMachineStorage();
        if (!machine || machine->GetScope() != StorageInterface::ScopeAnyUser)
            return false;
        auto stored = ReadValue(*machine, key, flags);
        return stored && PropertyValuesEqual(*stored, value);
    } catch (const CException&) {
        return false;
    }
}

bool SettingsDomainPersistent::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage,
                                               const PropertyFlags& excludeMask,
                                               const std::shared_ptr<PropertyHandler>& handler)
{
    SetStorage(storage);
    if (!storage)
        return false;
    try {
        storage->BeginLoad();
    } catch (const CException& e) {
        LogStorageError(L"SettingsDomainPersistent::LoadFromStorage() load from storage", e);
    }
    handler->ForEachProperty(
        [&](const std::wstring& key, const std::shared_ptr<Property>& property, const PropertyValue&) {
            const PropertyFlags flags = property->GetFlags();
            if (!PassesLoadTest(flags, excludeMask))
                return;
            if (auto value = ReadValue(*storage, key, flags))
                SetValue(key, *value);
        },
        false);
    storage->Synchronize();
    return true;
}

bool SettingsDomainPersistent::PassesLoadTest(const PropertyFlags& flags, const PropertyFlags& excludeMask) const
{
    const uint32_t f = flags.flags;
    if (!Contains(flags, m_domainFlags))
        return false;
    if (f & PropertyBit::NeverLoad)
        return false;
    if (excludeMask != PropertyFlags{} && Contains(flags, excludeMask))
        return false;
    if (IsPortableModule() && !(f & PropertyBit::PortableEdition))
        return false;
    if (IsOrvatineModule() && !(f & (PropertyBit::OrvatineEditions | PropertyBit::EditionsIfStored)))
        return false;
    if (IsPelloquinModule() && !(f & (PropertyBit::PelloquinEditions | PropertyBit::EditionsIfStored)))
        return false;
    if (IsModule26() && !(f & PropertyBit::Module26Edition))
        return false;
    return true;
}

void SettingsDomainPersistent::SetStorage(const std::shared_ptr<StorageInterface>& storage)
{
    std::lock_guard lock(m_storageMutex);
    m_storage = storage;
}

std::shared_ptr<StorageInterface> SettingsDomainPersistent::GetStorage() const
{
    std::lock_guard lock(m_storageMutex);
    return m_storage;
}

PropertyFlags SettingsDomainPersistent::GetDomainFlags() const
{
    return m_domainFlags;
}

PropertyChangedBy SettingsDomainPersistent::GetChangedBy(const std::wstring& key) const
{
    std::lock_guard lock(m_changedByMutex);
    auto it = m_changedBy.find(key);
    return it == m_changedBy.end() ? ChangedByUser : it->second;
}

void SettingsDomainPersistent::SetChangedBy(const std::wstring& key, PropertyChangedBy changedBy)
{
    std::lock_guard lock(m_changedByMutex);
    m_changedBy.insert_or_assign(key, changedBy);
}

} // namespace rdhelper
