// Uploads the own account picture: posts it with a signed token to the picture-upload endpoint,
// waits for the avatar service's processing result (command class 30), changes the account's
// picture URL on the master, and confirms the result to the service; one 30 s time-out covers both
// waits. One manager per picture cache.
#pragma once

#include "core/ByteArrayTuple.h"
#include "ui/account/PictureErrorCode.h"

#include <boost/signals2/connection.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rdbuddytypes {
struct tAccountProperties;
}

namespace rdasiolib {
class HttpRequest;
}

namespace rdhelper {
class BCommand;
class CRCmdAck;
struct ProxyOptions;
}

namespace boost::system {
class error_code;
}

namespace rdgui {

class AccountPictureUploadRequest;

class AccountPictureUpload : public std::enable_shared_from_this<AccountPictureUpload> {
public:
    static constexpr const char* kUploadPath = "/upload";
    // Settings naming the endpoint's hosts; UseTestMasterKeys picks the test one.
    static constexpr const wchar_t* kUploadHostSetting = L"AccountPictureUploadHost";
    static constexpr const wchar_t* kTestUploadHostSetting = L"AccountPictureTestUploadHost";
    static constexpr uint8_t kAvatarCommandClass = 30;
    static constexpr uint8_t kAvatarResultType = 1;
    // The HTTP transfer's own bound, connect included: without it a host that never answers
    // would leave the upload pending for good, since the 30 s wait only starts after its answer.
    static constexpr std::chrono::seconds kTransferTimeout{30};

    using ResultFunction = std::function<void(PictureErrorCode)>;

    static std::shared_ptr<AccountPictureUpload> Create();
    ~AccountPictureUpload();

    void UploadPicture(const rdbuddytypes::tAccountProperties& account, const rdhelper::ByteArrayTuple& image,
                       const std::string& mimeType, ResultFunction result);
    // The slot of s_BuddyCommandReceived; the connection tracks the manager's weak pointer.
    void BuddyCommandReceived(int32_t event, void* payload);
    void HandleAvatarProcessingFinished(const rdhelper::BCommand& command, const std::shared_ptr<rdhelper::CRCmdAck>& ack);
    void UpdatePictureURLOnMaster(const std::shared_ptr<AccountPictureUploadRequest>& request, const std::string& url,
                                  const std::shared_ptr<rdhelper::CRCmdAck>& ack);
    void OnPictureUploadProcessingTimeout(const boost::system::error_code& error, const std::string& jobId);

    // The endpoint address for this upload, empty when its host setting is empty.
    static std::string UploadUrl();

private:
    AccountPictureUpload();

    void RunUpload(const std::shared_ptr<AccountPictureUploadRequest>& request);
    void OnSecureNetworkCommand(const rdhelper::BCommand& command, const std::shared_ptr<rdhelper::CRCmdAck>& ack);
    void OnUploadRequestFinished(const std::shared_ptr<AccountPictureUploadRequest>& request, bool success,
                                 const std::string& answer);
    void OnProxyChanged();
    void AddPendingUpload(const std::shared_ptr<AccountPictureUploadRequest>& request);
    std::shared_ptr<AccountPictureUploadRequest> TakePendingUpload(const std::string& jobId);
    void AddPendingUrlChange(uint32_t requestNumber, const std::shared_ptr<AccountPictureUploadRequest>& request);
    std::shared_ptr<AccountPictureUploadRequest> TakePendingUrlChange(uint32_t requestNumber);
    std::shared_ptr<AccountPictureUploadRequest> TakePendingUrlChangeByJobId(const std::string& jobId);
    std::optional<rdasiolib::HttpRequest> TakeTransfer(const std::string& jobId);

    struct Wiring;
    std::unique_ptr<Wiring> m_wiring;
    std::mutex m_pendingLock;
    std::map<std::string, std::shared_ptr<AccountPictureUploadRequest>> m_pendingUploads;
    std::map<uint32_t, std::shared_ptr<AccountPictureUploadRequest>> m_pendingUrlChanges;
};

} // namespace rdgui
