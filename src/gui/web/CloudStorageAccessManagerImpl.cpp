#include "gui/web/CloudStorageAccessManagerImpl.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/BuddyDataEncryption.h"
#include "data/CloudStorageFileController.h"
#include "gui/account/AccountTypes.h"
#include "gui/account/IAccount.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/shell/GuiSingletons.h"
#include "gui/web/AccountStorageProviderConnector.h"
#include "ipc/CIOService.h"
#include "ipc/CStrand.h"
#include "session/HelperFuncs.h"
#include "ui/kit/CMainThreadCall.h"
#include "ui/sessionwidgets/BackendRoot.h"

#include <boost/format.hpp>
#include <boost/uuid/string_generator.hpp>
#include <json/json.h>

#include <cstring>
#include <sstream>

namespace rdgui::CloudStorage {

namespace am = accessmanager;
namespace as = accountstorage;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;

namespace {

// A provider name comes from the picker page.
constexpr std::size_t kLoggedCloudProviderLength = 256;
// The key is wrapped as the account's other stored keys are; the document is sealed.
constexpr rdencrypt::BlockCipherMode kCloudKeyMode = rdencrypt::BlockCipherModeCBC;
constexpr rdencrypt::BlockCipherMode kCloudDocumentMode = rdencrypt::BlockCipherModeGCM;

std::wstring ShownProvider(const std::wstring& text) { return rdclientbase::HelperFuncs::LogField(text, kLoggedCloudProviderLength); }

bool IsStorageAnswer(const rdhelper::BCommand& answer, uint8_t type)
{
    return answer.GetType() == type && answer.GetParamU8(rdhelper::BCommand::ParamCommandClass).value == as::kCommandClass;
}

rdhelper::ByteArrayTuple StorageTuple(const rdhelper::ByteBuffer& bytes)
{
    auto tuple = rdhelper::ByteArrayTuple::Allocate(bytes.GetLength());
    if (bytes.GetLength() > 0)
        std::memcpy(tuple.data.get(), bytes.GetData().get(), bytes.GetLength());
    return tuple;
}

rdhelper::ByteBuffer StorageBuffer(const rdhelper::ByteArrayTuple& tuple) { return rdhelper::ByteBuffer(tuple.begin(), tuple.length); }

std::wstring ConnectionMember(const Json::Value& entry, const char* name)
{
    const Json::Value& member = entry.isObject() ? entry[name] : Json::Value::nullSingleton();
    return member.isString() ? rdhelper::Utf8ToWString(member.asString()) : std::wstring();
}

void LogEncryptionError(const std::exception& e)
{
    RD_LOG(Error, L"CloudStorageAccessManager: Encryption error " + rdhelper::Utf8ToWString(e.what()));
}

} // namespace

CloudStorageAuthentications ParseCloudStorageAuthentications(const std::wstring& text)
{
    CloudStorageAuthentications list;
    if (text.empty())
        return list;
    const std::string utf8 = rdhelper::WStringToUtf8OrEmpty(text);
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    Json::Value root;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(utf8.data(), utf8.data() + utf8.size(), &root, &errors)) {
        RD_LOG(Error, L"CloudStorageAccessManagerImpl: Error on Parse from Json.");
        return list;
    }
    if (!root.isObject())
        return list;
    const Json::Value& entries = root["oauthData"];
    if (!entries.isArray())
        return list;
    for (const Json::Value& entry : entries) {
        if (!entry.isObject() && !entry.isNull())
            continue;
        if (list.size() == am::kMaxConnections)
            break;
        list.push_back({ConnectionMember(entry, "provider"), ConnectionMember(entry, "accessToken"), ConnectionMember(entry, "refreshToken")});
    }
    return list;
}

namespace {

std::string SerializeCloudStorageAuthenticationsUtf8(const CloudStorageAuthentications& list)
{
    if (list.empty())
        return {};
    Json::Value entries(Json::arrayValue);
    for (const CloudStorageAuthentication& connection : list) {
        Json::Value entry(Json::objectValue);
        entry["provider"] = rdhelper::WStringToUtf8OrEmpty(connection.provider);
        entry["accessToken"] = rdhelper::WStringToUtf8OrEmpty(connection.accessToken);
        entry["refreshToken"] = rdhelper::WStringToUtf8OrEmpty(connection.refreshToken);
        entries.append(std::move(entry));
    }
    Json::Value root(Json::objectValue);
    root["oauthData"] = std::move(entries);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, root);
}

} // namespace

std::wstring SerializeCloudStorageAuthentications(const CloudStorageAuthentications& list)
{
    return rdhelper::Utf8ToWString(SerializeCloudStorageAuthenticationsUtf8(list));
}

rdhelper::ByteBuffer SealCloudStorageDocument(const rdencrypt::StoredDataKeyHandle& key, const std::string& utf8)
{
    rdhelper::ByteBuffer plain(uint32_t(utf8.size() + 1));
    std::memcpy(plain.GetData().get(), utf8.data(), utf8.size());
    plain.GetData()[utf8.size()] = 0;
    return key.Encrypt(plain, kCloudDocumentMode);
}

bool MergeCloudStorageAuthentication(CloudStorageAuthentications& list, const CloudStorageAuthentication& connection)
{
    for (CloudStorageAuthentication& stored : list) {
        if (stored.provider != connection.provider)
            continue;
        stored.accessToken = connection.accessToken;
        if (!connection.refreshToken.empty())
            stored.refreshToken = connection.refreshToken;
        RD_LOG(Info, boost::wformat(L"CloudStorageAccessManager: Existing CloudStorage Provider would update. Provider: %1%") %
                         ShownProvider(connection.provider));
        return true;
    }
    if (list.size() >= am::kMaxConnections) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: %1% CloudStorage Providers are stored already, %2% is "
                                     L"not added.") %
                          am::kMaxConnections % ShownProvider(connection.provider));
        return false;
    }
    list.push_back(connection);
    RD_LOG(Info, boost::wformat(L"CloudStorageAccessManager: New CloudStorage Provider added to Account. Provider: %1%") %
                     ShownProvider(connection.provider));
    return true;
}

std::shared_ptr<CloudStorageAccessManagerImpl> CloudStorageAccessManagerImpl::Create()
{
    Links links;
    links.connector = AccountStorageProviderConnector::Create();
    links.storageAvailable = [] { return IsAccountStorageAvailable(); };
    links.accountEncryption = []() -> std::shared_ptr<rdencrypt::BuddyDataEncryption> {
        const auto root = ListRootInstance.Get();
        return root && IsAccountLoggedIn() ? root->GetEncryption() : nullptr;
    };
    links.account = []() -> std::shared_ptr<rdguibackend::Account::IAccount> { return rdviewmodel::GetAccount(); };
    return Create(std::move(links));
}

std::shared_ptr<CloudStorageAccessManagerImpl> CloudStorageAccessManagerImpl::Create(Links links)
{
    return std::shared_ptr<CloudStorageAccessManagerImpl>(new CloudStorageAccessManagerImpl(std::move(links)));
}

CloudStorageAccessManagerImpl::CloudStorageAccessManagerImpl(Links links)
    : m_links(std::move(links)),
      m_namespace(boost::uuids::string_generator()(am::kNamespace)),
      m_strand(std::make_unique<rdhelper::CStrand>(*rdhelper::CIOService::GetIOService()))
{
}

CloudStorageAccessManagerImpl::~CloudStorageAccessManagerImpl() = default;

void CloudStorageAccessManagerImpl::OnStrand(std::function<void(CloudStorageAccessManagerImpl&)> work)
{
    m_strand->Dispatch([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock())
            work(*self);
    });
}

CloudStorageAccessManagerImpl::Answer CloudStorageAccessManagerImpl::ToStrand(
    std::function<void(CloudStorageAccessManagerImpl&, const boost::system::error_code&, const rdhelper::BCommand&)> work)
{
    return [weak = weak_from_this(), work = std::move(work)](const boost::system::error_code& error,
                                                            const rdhelper::BCommand& answer) {
        const auto self = weak.lock();
        if (!self)
            return;
        self->m_strand->Post([weak, work, error, answer] {
            if (const auto held = weak.lock())
                work(*held, error, answer);
        });
    };
}

void CloudStorageAccessManagerImpl::Init()
{
    const auto account = m_links.account ? m_links.account() : nullptr;
    if (account) {
        const std::weak_ptr<CloudStorageAccessManagerImpl> weak = weak_from_this();
        m_loginState = account->ConnectLoginStateChanged([weak](rdguibackend::Account::LoginState state) {
            if (const auto self = weak.lock())
                self->OnLoginStateChanged(state);
        });
        if (account->IsLoggedIn())
            OnStrand([](CloudStorageAccessManagerImpl& self) { self.InitCloudStorageKey({}); });
    }
    m_links.connector->Init(account);
}

bool CloudStorageAccessManagerImpl::IsCloudStorageAvailable()
{
    const auto account = m_links.account ? m_links.account() : nullptr;
    return account && account->GetLoginState() == rdguibackend::Account::LoggedIn;
}

void CloudStorageAccessManagerImpl::OnLoginStateChanged(int32_t state)
{
    OnStrand([state](CloudStorageAccessManagerImpl& self) {
        if (state == rdguibackend::Account::LoggedIn)
            self.InitCloudStorageKey({});
        else
            self.DropKey();
    });
}

void CloudStorageAccessManagerImpl::DropKey()
{
    m_key.DeleteKey();
    m_key = {};
    m_keyVersion = {};
}

void CloudStorageAccessManagerImpl::RequestCloudStorageAuthentications(Callback callback)
{
    OnStrand([callback = std::move(callback)](CloudStorageAccessManagerImpl& self) {
        const auto answer = [callback](bool, const std::wstring& document) {
            if (callback)
                callback(document);
        };
        self.LoadConnections(answer, callback);
    });
}

void CloudStorageAccessManagerImpl::SaveCloudStorageAuthentication(const CloudStorageAuthentication& connection,
                                                                   Callback callback)
{
    OnStrand([connection, callback = std::move(callback)](CloudStorageAccessManagerImpl& self) {
        const std::weak_ptr<CloudStorageAccessManagerImpl> weak = self.weak_from_this();
        self.LoadConnections(
            [weak, connection, callback](bool usable, const std::wstring& document) {
                const auto held = weak.lock();
                if (!held)
                    return;
                // Storing over a list that could not be read would lose every other connection.
                if (!usable) {
                    RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: The stored CloudStorage Providers could "
                                                 L"not be read, %1% is not stored.") %
                                      ShownProvider(connection.provider));
                    return;
                }
                held->Save(connection, document, callback);
            },
            {});
    });
}

// The document is read only with a valid key: one is loaded, or created on first use, before.
void CloudStorageAccessManagerImpl::LoadConnections(Loaded loaded, Callback onKeyError)
{
    if (m_key.IsValid()) {
        RequestCloudStorageAuthenticationsInternal(std::move(loaded));
        return;
    }
    const std::weak_ptr<CloudStorageAccessManagerImpl> weak = weak_from_this();
    InitCloudStorageKey([weak, loaded = std::move(loaded), onKeyError = std::move(onKeyError)] {
        const auto self = weak.lock();
        if (!self)
            return;
        if (self->m_key.IsValid()) {
            self->RequestCloudStorageAuthenticationsInternal(loaded);
            return;
        }
        RD_LOG(Error, L"CloudStorageAccessManager: No CloudStorage Key, the stored CloudStorage Providers are not read.");
        if (onKeyError)
            onKeyError(L"");
    });
}

void CloudStorageAccessManagerImpl::InitCloudStorageKey(Continuation callback)
{
    if (!m_links.storageAvailable())
        return;
    m_links.connector->LoadAccountStorageKey(
        m_namespace, am::kKeyEntry,
        ToStrand([callback = std::move(callback)](CloudStorageAccessManagerImpl& self, const boost::system::error_code& error,
                                                  const rdhelper::BCommand& answer) {
            self.OnCloudStorageKeyLoad(error, answer, true, callback);
        }));
}

void CloudStorageAccessManagerImpl::OnCloudStorageKeyLoad(const boost::system::error_code& error,
                                                          const rdhelper::BCommand& answer, bool createIfMissing,
                                                          const Continuation& callback)
{
    if (error) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error on load CloudStorage Key. ErrorCode: %1%") %
                          error.value());
        if (callback)
            callback();
        return;
    }
    if (!IsStorageAnswer(answer, as::kTypeLoadAnswer)) {
        RD_LOG(Error, L"CloudStorageAccessManager: Error on load CloudStorage Key. Not a AccountStorageCommand.");
        return;
    }
    const as::Answer read = as::ReadAnswer(answer);
    if (read.result == NoValueFound) {
        if (createIfMissing)
            CreateCloudStorageKey(callback);
        return;
    }
    if (read.result != NoError) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error from AccountStorageProvider at load data. Reason: %1%") %
                          GetAccountStorageResultName(read.result));
        return;
    }
    const auto encryption = m_links.storageAvailable() ? m_links.accountEncryption() : nullptr;
    const auto wrapping = encryption ? encryption->GetAccountKeyHandle() : nullptr;
    if (!wrapping)
        return;
    rdencrypt::StoredDataKeyHandle imported;
    try {
        imported = rdencrypt::StoredDataKeyHandle(*wrapping, StorageBuffer(read.value), kCloudKeyMode);
    } catch (const std::exception& e) {
        LogEncryptionError(e);
        return;
    }
    if (!imported.IsValid()) {
        RD_LOG(Error, L"CloudStorageAccessManager: Invalid cloud storage key was loaded.");
        return;
    }
    m_key = std::move(imported);
    m_keyVersion = read.version.value_or(boost::uuids::uuid{});
    RD_LOG(Info, L"CloudStorageAccessManager: CloudStorage Key loaded.");
    if (callback)
        callback();
}

void CloudStorageAccessManagerImpl::CreateCloudStorageKey(Continuation callback)
{
    const auto encryption = m_links.storageAvailable() ? m_links.accountEncryption() : nullptr;
    const auto wrapping = encryption ? encryption->GetAccountKeyHandle() : nullptr;
    if (!wrapping)
        return;
    rdencrypt::StoredDataKeyHandle created;
    rdhelper::ByteBuffer wrapped;
    try {
        created = rdencrypt::StoredDataKeyHandle(false, false);
        wrapped = created.ExportSecretKey(*wrapping, kCloudKeyMode);
    } catch (const std::exception& e) {
        LogEncryptionError(e);
        return;
    }
    // Written only while no key is stored: two programs of the account cannot both create one.
    m_links.connector->StoreAccountStorageValueIfVersion(
        m_namespace, am::kKeyEntry, StorageTuple(wrapped), boost::uuids::uuid{},
        ToStrand([created, callback = std::move(callback)](CloudStorageAccessManagerImpl& self,
                                                           const boost::system::error_code& error,
                                                           const rdhelper::BCommand& answer) {
            self.OnCloudStorageKeyCreate(error, answer, created, callback);
        }));
}

void CloudStorageAccessManagerImpl::OnCloudStorageKeyCreate(const boost::system::error_code& error,
                                                            const rdhelper::BCommand& answer,
                                                            const rdencrypt::StoredDataKeyHandle& created,
                                                            const Continuation& callback)
{
    if (error) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error on store CloudStorage Key. ErrorCode: %1%") %
                          error.value());
        return;
    }
    if (!IsStorageAnswer(answer, as::kTypeStoreAnswer)) {
        RD_LOG(Error, L"CloudStorageAccessManager: Error on store CloudStorage Key. Not a AccountStorageCommand.");
        return;
    }
    const as::Answer read = as::ReadAnswer(answer);
    if (read.result == VersionMismatch) {
        RD_LOG(Error, L"CloudStorageAccessManager: A CloudStorage Key already exists. Load the existing key.");
        // Without create-if-missing, so that the exchange cannot loop.
        const bool sent =
            m_links.storageAvailable() &&
            m_links.connector->LoadAccountStorageKey(
                m_namespace, am::kKeyEntry,
                ToStrand([callback](CloudStorageAccessManagerImpl& self, const boost::system::error_code& loadError,
                                    const rdhelper::BCommand& loadAnswer) {
                    self.OnCloudStorageKeyLoad(loadError, loadAnswer, false, callback);
                }));
        if (!sent)
            RD_LOG(Error, L"CloudStorageAccessManager: Error on load the existing key. Can not use AccountStorageProvider.");
        return;
    }
    if (read.result != NoError) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error from AccountStorageProvider at store key. Reason: %1%") %
                          GetAccountStorageResultName(read.result));
        return;
    }
    m_key = created;
    m_keyVersion = {};
    RD_LOG(Info, L"CloudStorageAccessManager: Stored new CloudStorage Key.");
    if (callback)
        callback();
}

void CloudStorageAccessManagerImpl::RequestCloudStorageAuthenticationsInternal(Loaded loaded)
{
    if (!m_links.storageAvailable())
        return;
    m_links.connector->LoadAccountStorageDocument(
        m_namespace, am::kDocumentEntry,
        ToStrand([loaded = std::move(loaded)](CloudStorageAccessManagerImpl& self, const boost::system::error_code& error,
                                              const rdhelper::BCommand& answer) {
            self.OnCloudStorageAuthenticationsLoad(error, answer, loaded);
        }));
}

void CloudStorageAccessManagerImpl::OnCloudStorageAuthenticationsLoad(const boost::system::error_code& error,
                                                                      const rdhelper::BCommand& answer,
                                                                      const Loaded& loaded)
{
    std::wstring text;
    bool usable = false;
    if (error) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error on load CloudStorage Providers. SystemErrorCode: %1%") %
                          error.value());
    } else if (!IsStorageAnswer(answer, as::kTypeLoadAnswer)) {
        RD_LOG(Error, L"CloudStorageAccessManager: Error on load CloudStorage Providers. Not a AccountStorageCommand.");
    } else {
        const as::Answer read = as::ReadAnswer(answer);
        if (read.result == NoValueFound) {
            RD_LOG(Info, L"CloudStorageAccessManager: No CloudStorage Connections exist.");
            usable = true;
        } else if (read.result != NoError) {
            RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error from AccountStorageProvider at load data. Reason: %1%") %
                              GetAccountStorageResultName(read.result));
        } else {
            usable = true;
            try {
                text = m_key.DecryptString(StorageBuffer(read.value), kCloudDocumentMode);
            } catch (const std::exception& e) {
                LogEncryptionError(e);
                text.clear();
            }
            text = SerializeCloudStorageAuthentications(ParseCloudStorageAuthentications(text));
        }
    }
    if (loaded)
        loaded(usable, text);
}

void CloudStorageAccessManagerImpl::Save(const CloudStorageAuthentication& connection, const std::wstring& document,
                                         const Callback& callback)
{
    CloudStorageAuthentications list = ParseCloudStorageAuthentications(document);
    if (!MergeCloudStorageAuthentication(list, connection)) {
        // The stored list stands; the page is shown it again.
        if (callback)
            callback(document);
        return;
    }
    const std::string utf8 = SerializeCloudStorageAuthenticationsUtf8(list);
    RequestSaveCloudStorageAuthentications(utf8, rdhelper::Utf8ToWString(utf8), callback);
}

void CloudStorageAccessManagerImpl::RequestSaveCloudStorageAuthentications(const std::string& utf8,
                                                                           const std::wstring& document,
                                                                           const Callback& callback)
{
    if (!m_links.storageAvailable())
        return;
    // A document that is not stored is never answered as if it were.
    if (!m_key.IsValid()) {
        RD_LOG(Error, L"CloudStorageAccessManager: No CloudStorage Key, the CloudStorage Providers are not stored.");
        return;
    }
    rdhelper::ByteBuffer sealed;
    try {
        sealed = SealCloudStorageDocument(m_key, utf8);
    } catch (const std::exception& e) {
        LogEncryptionError(e);
        return;
    }
    const bool sent = m_links.connector->StoreAccountStorageValue(
        m_namespace, am::kDocumentEntry, StorageTuple(sealed),
        ToStrand([document, callback](CloudStorageAccessManagerImpl& self, const boost::system::error_code& error,
                                      const rdhelper::BCommand& answer) {
            self.OnCloudStorageAuthenticationsStore(error, answer, document, callback);
        }));
    if (!sent && sealed.GetLength() > as::kMaxValueBytes)
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: The CloudStorage Providers take %1% bytes, more than the "
                                     L"storage holds; they are not stored.") %
                          sealed.GetLength());
}

void CloudStorageAccessManagerImpl::OnCloudStorageAuthenticationsStore(const boost::system::error_code& error,
                                                                       const rdhelper::BCommand& answer,
                                                                       const std::wstring& document,
                                                                       const Callback& callback)
{
    if (error) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error on store CloudStorage Providers. ErrorCode: %1%") %
                          error.value());
        return;
    }
    if (!IsStorageAnswer(answer, as::kTypeStoreAnswer)) {
        RD_LOG(Error, L"CloudStorageAccessManager: Error on store CloudStorage Providers. Not a AccountStorageCommand.");
        return;
    }
    const as::Answer read = as::ReadAnswer(answer);
    if (read.result != NoError) {
        RD_LOG(Error, boost::wformat(L"CloudStorageAccessManager: Error from AccountStorageProvider at store data. Reason: %1%") %
                          GetAccountStorageResultName(read.result));
        return;
    }
    RD_LOG(Info, L"CloudStorageAccessManager: Stored CloudStorage Providers updated/added.");
    if (callback)
        callback(document);
}

void CloudStorageAccessManagerImpl::HandPickedFiles(
    const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileController>& controller,
    std::list<rddatatransceiver::CloudStorage::CloudFileInfo> picked)
{
    if (!controller)
        return;
    CMainThreadCall::RunOrPost([controller, picked = std::move(picked)]() mutable { controller->AddCloudFiles(picked); });
}

} // namespace rdgui::CloudStorage
