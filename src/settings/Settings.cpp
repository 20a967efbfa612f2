#include "settings/Settings.h"

#include "core/PropertyValueEquality.h"
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CLogging.h"
#include "core/Logging.h"
#include "core/SettingsIPCContainer.h"
#include "core/TextConversion.h"
#include "crypto/CertificateRoots.h"
#include "crypto/RDAutoSeededRandomPool.h"
#include "crypto/StoredBytesKey.h"
#include "crypto/StoredDataMasterKeys.h"
#include "gui/customizable/ConfigurationSigning.h"
#include "ipc/IpcAuthConstants.h"
#include "settings/PropertyHandler.h"
#include "settings/SettingsConverter.h"
#include "settings/StoragePlist.h"

#include <boost/format.hpp>

#include <optional>

namespace rdhelper {

struct Settings::Caches {
    mutable std::mutex clientIdMutex;
    int32_t clientId = 0;
    mutable std::mutex versionMutex;
    std::wstring version;
};

namespace {

struct BaseProperty {
    const wchar_t* key;
    PropertyValue defaultValue;
    uint32_t flags;
    uint32_t type;
};

ByteArrayTuple TupleOf(const StoredBytesKey::Block& block)
{
    ByteArrayTuple tuple = ByteArrayTuple::Allocate(static_cast<uint32_t>(block.size()));
    std::copy(block.begin(), block.end(), tuple.data.get());
    return tuple;
}

bool IsPort(int32_t value)
{
    return value >= 1 && value <= 65535;
}

// A change slot that reads the key's value from the handler, as long as the handler exists.
template <class Apply>
PropertyHandler::ChangedSlot ReadOnChange(const std::shared_ptr<PropertyHandler>& handler, Apply apply)
{
    std::weak_ptr<PropertyHandler> weak = handler;
    return [weak, apply](const std::wstring& key, const PropertyValue&) {
        if (auto locked = weak.lock())
            apply(*locked, key);
    };
}

} // namespace

Settings::Settings(const PropertyFlags& domainFlags,
                   const std::vector<std::shared_ptr<ISettingsConverter>>& converters)
    : m_handler(std::make_shared<PropertyHandler>(domainFlags)), m_caches(std::make_shared<Caches>())
{
    m_converters.push_back(std::make_shared<SettingsConverter>());
    for (const auto& converter : converters)
        if (converter)
            m_converters.push_back(converter);
    RegisterBaseProperties();
    ConnectCaches();
    ConnectStoredBytesKey();
    ConnectStoredDataMasterKeys();
    // Trust anchors and the IPC constants come from the machine's settings alone, like the switch
    // to the test anchors.
    if (domainFlags == MachineDomainFlags) {
        ConnectRootCertificates();
        ConnectIpcAuthConstants();
        ConnectConfigurationPublicKey();
    }
}

Settings::~Settings() = default;

void Settings::RegisterBaseProperties()
{
    using namespace PropertyType;
    const BaseProperty properties[] = {
        {kClientIC, int32_t(0), 0x4000060d, Integer},
        {kClientID, int32_t(0), 0x40000001, Integer},
        {kGatewayname, std::wstring(), 0x40000009, Text},
        {kLogging, true, 0x20005109, Boolean},
        {kLogLevel, kDefaultLogLevel, 0x10005129, Integer},
        {kLogDirectory, CLogging::Instance().GetLogDirectory(), 0x40004029, Text},
        {kLoggingIsPaused, false, 0x40004008, Boolean},
        {kMaxLogFileSize, CLogging::DefaultMaxLogFileSizeMiB(), 0x40001129, Integer},
        {kVersion, std::wstring(), 0x8000064d, Text},
        {L"Uses_CustomServer", false, 0x40000008, Boolean},
        {kIPCPortService, int32_t(kDefaultIPCPortService), 0x4000400d, Integer},
        {L"UseTestMasterKeys", false, 0x1000000d, Boolean},
        // The account pictures' hosts ("name" or "name:port") and the folder of CA certificates
        // their HTTPS is checked against (empty: the system's).
        {L"AccountPictureUploadHost", std::wstring(L"pictureupload.rondelmark.com"), 0x1000000d, Text},
        {L"AccountPictureTestUploadHost", std::wstring(L"pictureupload-test.rondelmark.com"), 0x1000000d, Text},
        {L"AccountPictureHost", std::wstring(L"pictures.rondelmark.com"), 0x1000000d, Text},
        {L"AccountPictureCaPath", std::wstring(), 0x1000000d, Text},
        // A PEM file of an authority that the web views trust besides the system's (empty: none).
        {L"WebCaPath", std::wstring(), 0x1000000d, Text},
        {L"MIDVersion", int32_t(0), 0x40002601, Integer},
        {L"MIDBetaVersion", int32_t(0), 0x40001321, Integer},
        {L"MIDAttractionGUID", std::wstring(), 0x40002605, Text},
        {L"MIDAttractionGUIDBackup", std::wstring(), 0x40001705, Text},
        {L"MIDInitiativeGUID", std::wstring(), 0x40002605, Text},
        {L"MIDForceUpdate", int32_t(0), 0x40002205, Integer},
        {kProxyUsername, std::wstring(), 0x4000190d, Text},
        {kProxyType, int32_t(1), 0x4000190d, Integer},
        {kProxyIP, std::wstring(), 0x40001909, Text},
        {L"CommunityKeepAliveAllowed", true, 0x10000029, Boolean},
        {L"SharedMemoryIPC", false, 0x10005109, Boolean},
        {L"SharedMemoryIPCFallback", true, 0x10005109, Boolean},
    };
    for (const auto& property : properties)
        AddProperty(property.key, property.defaultValue, property.flags, property.type);
}

void Settings::ConnectCaches()
{
    std::weak_ptr<Caches> weak = m_caches;
    auto refreshClientId = [weak](PropertyHandler& handler, const std::wstring& key) {
        const int32_t id = handler.GetInt(key);
        if (auto caches = weak.lock()) {
            std::lock_guard lock(caches->clientIdMutex);
            caches->clientId = id;
        }
    };
    auto refreshVersion = [weak](PropertyHandler& handler, const std::wstring& key) {
        std::wstring version = handler.GetString(key);
        if (auto caches = weak.lock()) {
            std::lock_guard lock(caches->versionMutex);
            caches->version = std::move(version);
        }
    };
    m_handler->ConnectChanged(kClientID, ReadOnChange(m_handler, refreshClientId));
    refreshClientId(*m_handler, kClientID);
    m_handler->ConnectChanged(kVersion, ReadOnChange(m_handler, refreshVersion));
    refreshVersion(*m_handler, kVersion);
}

void Settings::ConnectStoredBytesKey()
{
    // Machine and user domain, never sent (0x10).
    constexpr uint32_t flags = 0x40000013;
    const StoredBytesKey shipped;
    AddProperty(kStoredBytesKey, TupleOf(shipped.Key()), flags, PropertyType::ByteArray);
    AddProperty(kStoredBytesIV, TupleOf(shipped.Iv()), flags, PropertyType::ByteArray);
    AddProperty(kStoredBytesKeyNamePepper, std::wstring(), flags, PropertyType::Text);

    auto apply = [](PropertyHandler& handler, const std::wstring&) {
        StoredBytesKey key;
        if (!key.SetKeyAndIv(handler.GetByteArrayPtrTuple(kStoredBytesKey), handler.GetByteArrayPtrTuple(kStoredBytesIV))) {
            RD_LOG(LogLevel::Error, L"Settings::ConnectStoredBytesKey: key and IV must be 16 bytes each; kept the current ones");
            return;
        }
        key.SetKeyNamePepper(WStringToUtf8(handler.GetString(kStoredBytesKeyNamePepper)));
        StoredBytesKey::SetCurrent(key);
    };
    for (const wchar_t* key : {kStoredBytesKey, kStoredBytesIV, kStoredBytesKeyNamePepper})
        m_handler->ConnectChanged(key, ReadOnChange(m_handler, apply));
}

void Settings::ConnectStoredDataMasterKeys()
{
    // Machine and user domain, never sent (0x10).
    constexpr uint32_t flags = 0x40000013;
    const wchar_t* const keys[rdencrypt::StoredDataMasterKeys::kCount] = {kStoredDataMasterKey0, kStoredDataMasterKey1};
    for (uint32_t index = 0; index < rdencrypt::StoredDataMasterKeys::kCount; ++index) {
        AddProperty(keys[index], Utf8ToWString(rdencrypt::StoredDataMasterKeys::Default(index)), flags,
                    PropertyType::Text);
        auto apply = [index](PropertyHandler& handler, const std::wstring& key) {
            if (!rdencrypt::StoredDataMasterKeys::SetCurrent(index, WStringToUtf8(handler.GetString(key))))
                RD_LOG(LogLevel::Error,
                       boost::wformat(L"Settings::ConnectStoredDataMasterKeys: '%1%' is no RSA modulus of at least "
                                      L"1024 bits in decimal; kept the current one") % key);
        };
        m_handler->ConnectChanged(keys[index], ReadOnChange(m_handler, apply));
    }
}

void Settings::ConnectRootCertificates()
{
    // Machine domain, never sent (0x10).
    constexpr uint32_t flags = 0x40000011;
    for (const bool test : {false, true}) {
        const wchar_t* key = test ? kRootCertificateTest : kRootCertificate;
        AddProperty(key, rdencrypt::GetBuiltInRootCertificateBytes(test).GetTuple(), flags, PropertyType::ByteArray);
        m_handler->ConnectChanged(key, ReadOnChange(m_handler, [test](PropertyHandler& handler, const std::wstring& k) {
            const ByteArrayTuple bytes = handler.GetByteArrayPtrTuple(k);
            rdencrypt::SetRootCertificate(test, ByteBuffer(bytes.data, bytes.length, true));
        }));
    }
}

void Settings::ConnectIpcAuthConstants()
{
    using rdinterprocessbase::IpcAuthConstantKind;
    // Machine domain, never sent (0x10).
    constexpr uint32_t flags = 0x40000011;
    for (const IpcAuthConstantKind kind : {IpcAuthConstantKind::Service, IpcAuthConstantKind::Client}) {
        const wchar_t* key = kind == IpcAuthConstantKind::Service ? kIPCAuthServiceConstant : kIPCAuthClientConstant;
        const rdinterprocessbase::IpcAuthConstant shipped = rdinterprocessbase::GetBuiltInIpcAuthConstant(kind);
        ByteArrayTuple value = ByteArrayTuple::Allocate(static_cast<uint32_t>(shipped.size()));
        std::copy(shipped.begin(), shipped.end(), value.data.get());
        AddProperty(key, value, flags, PropertyType::ByteArray);
        m_handler->ConnectChanged(key, ReadOnChange(m_handler, [kind](PropertyHandler& handler, const std::wstring& k) {
            rdinterprocessbase::SetIpcAuthConstant(kind, handler.GetByteArrayPtrTuple(k));
        }));
    }
}

void Settings::ConnectConfigurationPublicKey()
{
    // Machine domain, never sent (0x10).
    constexpr uint32_t flags = 0x40000011;
    AddProperty(kCustomConfigurationPublicKey, rdcustomizable::GetBuiltInConfigurationPublicKey().GetTuple(), flags,
                PropertyType::ByteArray);
    m_handler->ConnectChanged(kCustomConfigurationPublicKey,
                              ReadOnChange(m_handler, [](PropertyHandler& handler, const std::wstring& k) {
                                  const ByteArrayTuple bytes = handler.GetByteArrayPtrTuple(k);
                                  rdcustomizable::SetConfigurationPublicKey(ByteBuffer(bytes.data, bytes.length, true));
                              }));
}

void Settings::ConnectLogging()
{
    std::call_once(m_loggingConnected, [this] {
        using Apply = void (*)(PropertyHandler&, const std::wstring&);
        auto connect = [this](const wchar_t* key, Apply apply) {
            m_handler->ConnectChanged(key, ReadOnChange(m_handler, apply));
        };
        connect(kLogging, [](PropertyHandler& h, const std::wstring& k) {
            CLogging::Instance().SetState(h.GetBool(k));
        });
        connect(kLogLevel, [](PropertyHandler& h, const std::wstring& k) {
            CLogging::Instance().SetLogLevel(h.GetInt(k));
        });
        connect(kLogDirectory, [](PropertyHandler& h, const std::wstring& k) {
            CLogging::Instance().SetLogDirectory(h.GetString(k));
        });
        connect(kLoggingIsPaused, [](PropertyHandler& h, const std::wstring& k) {
            CLogging::Instance().SetPaused(h.GetBool(k));
        });
        // In 64 bits: a 32-bit shift would turn 4096 MiB into 0 and 5000 MiB into 904 MiB.
        connect(kMaxLogFileSize, [](PropertyHandler& h, const std::wstring& k) {
            CLogging::Instance().SetMaxLogFileSize(CLogging::MaxLogFileSizeFromMiB(h.GetInt(k)));
        });
    });
}

bool Settings::IsApplicable(const wchar_t* context, const std::wstring& key, const PropertyValue& value) const
{
    // The stored-bytes key material, the master keys, the trust anchors and the IPC constants are
    // set only within the process: another process must not be able to choose the key that
    // protects this one's stored values, the key to which its secret keys are exported, whom it
    // trusts, nor what its local peers must prove.
    if (key == kStoredBytesKey || key == kStoredBytesIV || key == kStoredBytesKeyNamePepper ||
        key == kStoredDataMasterKey0 || key == kStoredDataMasterKey1 || key == kRootCertificate ||
        key == kRootCertificateTest || key == kIPCAuthServiceConstant || key == kIPCAuthClientConstant ||
        key == kCustomConfigurationPublicKey) {
        RD_LOG(LogLevel::Error, boost::wformat(L"Settings::%1%: '%2%' is not taken from other processes") % context % key);
        return false;
    }
    if (!m_handler->HasProperty(key)) {
        RD_LOG(LogLevel::Error, boost::wformat(L"Settings::%1%: unknown property '%2%' ignored") % context % key);
        return false;
    }
    // The property's type is that of its default; a value of another type would make every
    // typed read of the key fail.
    const PropertyValue defaultValue = m_handler->GetDefaultValue(key);
    if (defaultValue.index() != 0 && defaultValue.index() != value.index()) {
        RD_LOG(LogLevel::Error,
               boost::wformat(L"Settings::%1%: value of type %2% for '%3%' (type %4%) ignored") % context %
                   value.index() % key % defaultValue.index());
        return false;
    }
    return true;
}

void Settings::ApplySettingsCommand(const BCommand& command)
{
    const std::wstring key = command.GetParamString(ParamKey).value;
    if (key.empty())
        return;
    // The command comes from another process: nothing it holds may throw into the IPC handler.
    try {
        const PropertyValue value = command.GetParamAny(ParamValue, ParamValueType).value;
        if (!IsApplicable(L"ApplySettingsCommand", key, value))
            return;
        m_handler->SetProperty(key, value, false, ChangedByLogic);
    } catch (const std::exception& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(boost::wformat(L"Settings::ApplySettingsCommand: '%1%'") % key, e);
    }
}

void Settings::ReceivedSetPropertyContainer(const SettingsIPCContainer& container)
{
    const SettingsIPCContainer copy = container;
    copy.ForEach([this](const std::wstring& key, const PropertyValue& value, uint32_t) {
        try {
            if (PropertyValuesEqual(GetValue(key), value) || !IsApplicable(L"ReceivedSetPropertyContainer", key, value))
                return;
            m_handler->SetProperty(key, value, false, ChangedByLogic);
        } catch (const std::exception& e) {
            if (GetLogLevel() <= LogLevel::Error)
                LogException(boost::wformat(L"Settings::ReceivedSetPropertyContainer: '%1%'") % key, e);
        }
    });
}

ConversionResult Settings::Convert(const std::wstring& name, const PropertyValue& value, bool flag)
{
    // A policy value of the wrong kind makes a converter throw; the policy then sets nothing.
    try {
        for (const auto& converter : m_converters) {
            ConversionResult result = converter->Convert(name, value, flag);
            if (!result.empty())
                return result;
        }
    } catch (const std::exception& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(boost::wformat(L"Settings::Convert: '%1%'") % name, e);
    }
    return {};
}

boost::signals2::connection Settings::ConnectInterceptor(const std::wstring& key, const InterceptorSlot& slot)
{
    return m_handler->ConnectInterceptor(key, slot);
}

boost::signals2::connection Settings::ConnectChanged(const std::wstring& key, const ChangedSlot& slot)
{
    return m_handler->ConnectChanged(key, slot);
}

boost::signals2::connection Settings::ConnectChanged(const std::wstring& key, const IntChangedSlot& slot)
{
    return m_handler->ConnectChanged(key, slot);
}

boost::signals2::connection Settings::ConnectChanged(const std::wstring& key, const BoolChangedSlot& slot)
{
    return m_handler->ConnectChanged(key, slot);
}

boost::signals2::connection Settings::ConnectChanged(const std::wstring& key, const StringChangedSlot& slot)
{
    return m_handler->ConnectChanged(key, slot);
}

boost::signals2::connection Settings::ConnectEnforcedChanged(const std::wstring& key, const EnforcedChangedSlot& slot)
{
    return m_handler->ConnectEnforcedChanged(key, slot);
}

void Settings::SetProperty(const std::wstring& key, const PropertyValue& value, bool doNotStore,
                           PropertyChangedBy changedBy)
{
    m_handler->SetProperty(key, value, doNotStore, changedBy);
}

PropertyValue Settings::GetDefaultValue(const std::wstring& key) const
{
    return m_handler->GetDefaultValue(key);
}

PropertyFlags Settings::GetPropertyFlags(const std::wstring& key) const
{
    return m_handler->GetPropertyFlags(key);
}

PropertyValue Settings::GetValue(const std::wstring& key) const
{
    return m_handler->GetValue(key);
}

std::wstring Settings::GetString(const std::wstring& key) const
{
    return m_handler->GetString(key);
}

int32_t Settings::GetInt(const std::wstring& key) const
{
    return m_handler->GetInt(key);
}

int64_t Settings::GetInt64(const std::wstring& key) const
{
    return m_handler->GetInt64(key);
}

double Settings::GetDouble(const std::wstring& key) const
{
    return m_handler->GetDouble(key);
}

bool Settings::GetBool(const std::wstring& key) const
{
    return m_handler->GetBool(key);
}

ByteArrayTuple Settings::GetByteArray(const std::wstring& key) const
{
    return m_handler->GetByteArrayPtrTuple(key);
}

bool Settings::HasProperty(const std::wstring& key) const
{
    return m_handler->HasProperty(key);
}

bool Settings::IsEnforced(const std::wstring& key) const
{
    return m_handler->IsEnforced(key);
}

void Settings::ForEachProperty(const PropertyCallback& callback, bool lockEach) const
{
    m_handler->ForEachProperty(callback, lockEach);
}

std::wstring Settings::GetDomainName() const
{
    return m_handler->GetDomainName();
}

int32_t Settings::GetClientID() const
{
    std::lock_guard lock(m_caches->clientIdMutex);
    return m_caches->clientId;
}

std::wstring Settings::GetVersion() const
{
    std::lock_guard lock(m_caches->versionMutex);
    return m_caches->version;
}

bool Settings::HasEnforcedDomains() const
{
    return m_handler->HasEnforcedDomains();
}

void Settings::AddProperty(const std::wstring& key, const PropertyValue& defaultValue, uint32_t flags, uint32_t type)
{
    m_handler->AddProperty(key, defaultValue, PropertyFlags{flags, type});
}

std::shared_ptr<Property> Settings::FindProperty(const std::wstring& key) const
{
    return m_handler->FindProperty(key);
}

bool Settings::LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& excludeMask)
{
    m_loaded = true;
    return m_handler->LoadFromStorage(storage, excludeMask);
}

void Settings::SetStorage(const std::shared_ptr<StorageInterface>& storage)
{
    m_handler->SetStorage(storage);
}

void Settings::SetPropertyValueInStorage(const std::wstring& key, const PropertyValue& value,
                                         const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& mask,
                                         bool doNotStore, PropertyChangedBy changedBy)
{
    m_handler->SetPropertyValueInStorage(key, value, storage, mask, doNotStore, changedBy);
}

void Settings::EnsureClientIC()
{
    if (GetInt(kClientIC) != 0)
        return;
    RDAutoSeededRandomPool pool(false, 32);
    uint32_t value = 0;
    while (value == 0)
        value = pool.GenerateWord32(0, 0xFFFFFFFF);
    SetProperty(kClientIC, static_cast<int32_t>(value), false, ChangedByUser);
}

uint16_t GetIPCPortService(const std::weak_ptr<ISettings>& holder)
{
    std::optional<int32_t> stored;
    try {
        stored = CreatePlistStorage(1)->ReadInt(Settings::kIPCPortService);
    } catch (const CException& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(L"GetIPCPortService: machine storage", e);
    }
    if (stored && IsPort(*stored))
        return static_cast<uint16_t>(*stored);
    // A number that is no port must not become another port by truncation.
    if (stored)
        RD_LOG(LogLevel::Error, boost::wformat(L"GetIPCPortService: stored port %1% ignored") % *stored);

    auto settings = holder.lock();
    if (!settings)
        return 0;
    const int32_t configured = settings->GetInt(Settings::kIPCPortService);
    if (IsPort(configured))
        return static_cast<uint16_t>(configured);
    RD_LOG(LogLevel::Error, boost::wformat(L"GetIPCPortService: configured port %1% ignored") % configured);
    return Settings::kDefaultIPCPortService;
}

void StoreIPCPortService(const std::shared_ptr<ISettings>& holder, uint16_t port)
{
    // Only the file is written: through a holder that stores the key, the default port would be
    // removed from the file instead of named there.
    if (holder)
        holder->SetProperty(Settings::kIPCPortService, int32_t(port), true, ChangedByLogic);
    try {
        CreatePlistStorage(1)->WriteInt(Settings::kIPCPortService, port);
    } catch (const CException& e) {
        if (GetLogLevel() <= LogLevel::Error)
            LogException(L"StoreIPCPortService: machine storage", e);
    }
}

} // namespace rdhelper
