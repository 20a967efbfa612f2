// One upload of the own account picture, from start to end: its job ID, the signed-in account as
// it was when the upload began, the picture and the caller's result function, and the formats the
// upload speaks (the signed multipart body, the endpoint's JSON answer, the change of the
// picture URL on the master, the confirmation to the avatar service). The upload manager drives it.
#pragma once

#include "core/ByteArrayTuple.h"
#include "ui/account/PictureErrorCode.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace rdasiolib {
class MultipartFormDataBuilder;
}

namespace rdhelper {
class BCommand;
class CDeadlineTimer;
class CRCmdAck;
}

namespace boost::system {
class error_code;
}

namespace rdbuddytypes {
struct tAccountProperties;
}

namespace rdgui {

class AccountPictureUploadRequest : public std::enable_shared_from_this<AccountPictureUploadRequest> {
public:
    using ResultFunction = std::function<void(PictureErrorCode)>;
    using TimeoutHandler = std::function<void(const boost::system::error_code&)>;

    static constexpr const char* kServiceName = "RdAvatarService";
    static constexpr const char* kDefaultMimeType = "image/jpeg";
    static constexpr std::chrono::seconds kTimeout{30};
    static constexpr uint8_t kConfirmationType = 2;
    static constexpr uint8_t kAvatarCommandClass = 30;
    static constexpr uint8_t kResultParamSuccess = 1;
    static constexpr uint8_t kResultParamJobId = 4;
    static constexpr uint8_t kResultParamUrl = 5;
    static constexpr uint8_t kConfirmParamJobId = 2;
    static constexpr uint8_t kConfirmParamSuccess = 1;

    // What the avatar service reports of one upload (class 30, type 1).
    struct ServiceResult {
        std::string jobId;
        bool success = false;
        std::string url;
    };
    // The result's fields; a success without an address counts as a failure.
    static ServiceResult ReadServiceResult(const rdhelper::BCommand& command);

    // The fields of the signed-in account the upload uses, copied at its start.
    struct Account {
        uint32_t accountId = 0;
        uint32_t sessionId = 0;
        rdhelper::ByteArrayTuple key;
        std::string pictureUrl;
    };

    static std::shared_ptr<AccountPictureUploadRequest> Create(const Account& account, const rdhelper::ByteArrayTuple& picture,
                                                               const std::string& mimeType, ResultFunction result);
    ~AccountPictureUploadRequest();

    const std::string& GetJobId() const { return m_jobId; }
    const Account& GetAccount() const { return m_account; }
    // False, adding nothing, without settings or a valid token.
    bool CreateUploadData(rdasiolib::MultipartFormDataBuilder& body) const;
    static bool ParseAnswer(const std::string& answer);
    void StartTimeout(TimeoutHandler handler);
    void CancelTimeout();
    void Finish(PictureErrorCode code);
    // On the main thread: the master request's number, 0 when none was sent.
    uint32_t UpdatePictureURLOnMaster(const std::string& url, const std::shared_ptr<rdhelper::CRCmdAck>& ack);
    void SendConfirmation(bool success);
    void Confirm(bool success);

    // The confirmation command for this request (class 30, type 2).
    rdhelper::BCommand CreateConfirmation(bool success) const;

    // The account key signing the token is the record's command token, shared with the master.
    static Account AccountOf(const rdbuddytypes::tAccountProperties& record);

private:
    AccountPictureUploadRequest(const Account& account, const rdhelper::ByteArrayTuple& picture, std::string mimeType,
                                ResultFunction result);

    const std::string m_jobId;
    const Account m_account;
    const rdhelper::ByteArrayTuple m_picture;
    const std::string m_mimeType;
    std::mutex m_lock;
    ResultFunction m_result;
    std::unique_ptr<rdhelper::CDeadlineTimer> m_timer;
    std::string m_newPictureUrl;
    std::shared_ptr<rdhelper::CRCmdAck> m_ack;
};

} // namespace rdgui
