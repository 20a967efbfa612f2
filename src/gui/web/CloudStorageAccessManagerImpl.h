// The signed-in account's cloud-storage connections, kept as one JSON document encrypted with a
// key of this feature in the account's server-side storage; the key is stored beside it, wrapped
// with the account's data key. The file-box widget asks for the document and saves connections
// the picker page reports, through the cloud-storage file controller.
//
// Every operation and every storage answer runs on one strand, so the key and its version are
// only touched there; callbacks run on that strand too, and callers hop to their own thread.
#pragma once

#include "crypto/StoredDataEncryption.h"
#include "data/CloudFileInfo.h"
#include "data/CloudStorageFileDownload.h"

#include <boost/signals2/connection.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace boost::system {
class error_code;
}

namespace rdencrypt {
class BuddyDataEncryption;
}

namespace rdguibackend::Account {
class IAccount;
}

namespace rdhelper {
class BCommand;
class CStrand;
} // namespace rdhelper

namespace rddatatransceiver::CloudStorage {
class CloudStorageFileController;
}

namespace rdgui {
class AccountStorageProviderConnector;
}

namespace rdgui::CloudStorage {

using rddatatransceiver::CloudStorage::CloudStorageAuthentication;
using CloudStorageAuthentications = std::vector<CloudStorageAuthentication>;

namespace accessmanager {
const wchar_t* const kNamespace = L"a684d094-76d9-358e-6121-9682b58034fa";
const wchar_t* const kKeyEntry = L"CloudStorageKey";
const wchar_t* const kDocumentEntry = L"ConnectedStorages";
// A document holds at most this many; a new provider beyond them is not added.
constexpr std::size_t kMaxConnections = 64;
} // namespace accessmanager

// The connections of a document: at most kMaxConnections, members that are not strings read as "".
// Text that is not JSON is logged and reads as none.
CloudStorageAuthentications ParseCloudStorageAuthentications(const std::wstring& text);
// The compact document of the list; "" for none.
std::wstring SerializeCloudStorageAuthentications(const CloudStorageAuthentications& list);
// The document's UTF-8 form as it is stored: encrypted with the connections key, its text ended by
// a NUL. Throws the key store's CryptoException.
rdhelper::ByteBuffer SealCloudStorageDocument(const rdencrypt::StoredDataKeyHandle& key, const std::string& utf8);
// Replaces the access token of the first entry of the provider (the refresh token only by one that
// is not empty), or appends the connection. False, and nothing changed, for a new provider when the
// list is full.
bool MergeCloudStorageAuthentication(CloudStorageAuthentications& list, const CloudStorageAuthentication& connection);

class CloudStorageAccessManagerImpl : public rddatatransceiver::CloudStorage::ICloudStorageAccessManager,
                                      public std::enable_shared_from_this<CloudStorageAccessManagerImpl> {
public:
    // Tests replace how the storage, the account and its data key are found.
    struct Links {
        std::shared_ptr<AccountStorageProviderConnector> connector;
        // The contacts list exists and an account is signed in.
        std::function<bool()> storageAvailable;
        // The signed-in account's data encryption, or empty.
        std::function<std::shared_ptr<rdencrypt::BuddyDataEncryption>()> accountEncryption;
        std::function<std::shared_ptr<rdguibackend::Account::IAccount>()> account;
    };

    static std::shared_ptr<CloudStorageAccessManagerImpl> Create();
    static std::shared_ptr<CloudStorageAccessManagerImpl> Create(Links links);
    ~CloudStorageAccessManagerImpl() override;

    void Init() override;
    bool IsCloudStorageAvailable() override;
    void RequestCloudStorageAuthentications(Callback callback) override;
    void SaveCloudStorageAuthentication(const CloudStorageAuthentication& connection, Callback callback) override;
    void OnLoginStateChanged(int32_t state);

    // The picker's selection: each record's owner is left to the controller.
    static void HandPickedFiles(const std::shared_ptr<rddatatransceiver::CloudStorage::CloudStorageFileController>& controller,
                                std::list<rddatatransceiver::CloudStorage::CloudFileInfo> picked);

private:
    using Continuation = std::function<void()>;
    // Of a document load: whether its text is the stored list (or that none is stored), and the text.
    using Loaded = std::function<void(bool usable, const std::wstring& document)>;
    using Answer = std::function<void(const boost::system::error_code&, const rdhelper::BCommand&)>;

    explicit CloudStorageAccessManagerImpl(Links links);
    // Runs the member on the strand while the manager lives.
    void OnStrand(std::function<void(CloudStorageAccessManagerImpl&)> work);
    // A storage callback that brings the answer to the strand.
    Answer ToStrand(std::function<void(CloudStorageAccessManagerImpl&, const boost::system::error_code&,
                                       const rdhelper::BCommand&)> work);

    void LoadConnections(Loaded loaded, Callback onKeyError);
    void InitCloudStorageKey(Continuation callback);
    void CreateCloudStorageKey(Continuation callback);
    void OnCloudStorageKeyLoad(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                               bool createIfMissing, const Continuation& callback);
    void OnCloudStorageKeyCreate(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                 const rdencrypt::StoredDataKeyHandle& created, const Continuation& callback);
    void RequestCloudStorageAuthenticationsInternal(Loaded loaded);
    void OnCloudStorageAuthenticationsLoad(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                           const Loaded& loaded);
    void Save(const CloudStorageAuthentication& connection, const std::wstring& document, const Callback& callback);
    void RequestSaveCloudStorageAuthentications(const std::string& utf8, const std::wstring& document,
                                                const Callback& callback);
    void OnCloudStorageAuthenticationsStore(const boost::system::error_code& error, const rdhelper::BCommand& answer,
                                            const std::wstring& document, const Callback& callback);
    void DropKey();

    const Links m_links;
    const boost::uuids::uuid m_namespace;
    std::unique_ptr<rdhelper::CStrand> m_strand;
    // On the strand only.
    rdencrypt::StoredDataKeyHandle m_key;
    boost::uuids::uuid m_keyVersion{};
    boost::signals2::scoped_connection m_loginState;
};

} // namespace rdgui::CloudStorage
