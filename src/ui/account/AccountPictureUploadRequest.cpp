#include "ui/account/AccountPictureUploadRequest.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Guid.h"
#include "core/Logging.h"
#include "core/SystemInfo.h"
#include "core/TextConversion.h"
#include "core/VersionString.h"
#include "crypto/AccountServiceToken.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/client/PartnerText.h"
#include "gui/shell/GuiSingletons.h"
#include "ipc/Base64.h"
#include "ipc/CDeadlineTimer.h"
#include "ipc/CIOService.h"
#include "session/ClientSettingsKeys.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "transport/MultipartFormDataBuilder.h"

#include <boost/format.hpp>
#include <json/json.h>

#include <sstream>

namespace rdgui {

namespace {

constexpr std::size_t kUploadLogTextLength = 256;

std::wstring UploadLogText(const std::string& text)
{
    return PartnerText(rdhelper::Utf82WString(text), kUploadLogTextLength);
}

std::string UploadBase64(const rdhelper::ByteArrayTuple& bytes)
{
    return rdhelper::Base64Encode(bytes.begin(), bytes.length);
}

} // namespace

AccountPictureUploadRequest::Account AccountPictureUploadRequest::AccountOf(const rdbuddytypes::tAccountProperties& record)
{
    return {record.accountId, record.sessionId, record.commandToken, record.accountPictureUrl};
}

std::shared_ptr<AccountPictureUploadRequest> AccountPictureUploadRequest::Create(const Account& account,
                                                                               const rdhelper::ByteArrayTuple& picture,
                                                                               const std::string& mimeType,
                                                                               ResultFunction result)
{
    return std::shared_ptr<AccountPictureUploadRequest>(
        new AccountPictureUploadRequest(account, picture, mimeType, std::move(result)));
}

AccountPictureUploadRequest::AccountPictureUploadRequest(const Account& account, const rdhelper::ByteArrayTuple& picture,
                                                         std::string mimeType, ResultFunction result)
    : m_jobId(rdhelper::CreateGuidStringUtf8(rdhelper::GuidDashed)), m_account(account), m_picture(picture),
      m_mimeType(std::move(mimeType)), m_result(std::move(result))
{
}

AccountPictureUploadRequest::~AccountPictureUploadRequest()
{
    CancelTimeout();
}

bool AccountPictureUploadRequest::CreateUploadData(rdasiolib::MultipartFormDataBuilder& body) const
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return false;
    const auto clientId = static_cast<uint32_t>(settings->GetInt(rdclientbase::ClientSettingsKeys::kClientIdOfSession));
    const rdencrypt::AccountServiceToken token(m_account.accountId, clientId, m_account.sessionId, kServiceName,
                                               m_account.key);
    if (!token.IsValid())
        return false;
    const std::string mimeType = m_mimeType.empty() ? kDefaultMimeType : m_mimeType;
    return body.AddPart("tokenDataAsBase64", UploadBase64(token.GetTokenData())) &&
           body.AddPart("tokenSignatureAsBase64", UploadBase64(token.GetTokenSignature())) &&
           body.AddPart("uploadJobId", m_jobId) &&
           body.AddPart("UploadSource", rdhelper::WStringToUtf8(rdhelper::GetOSVersionString())) &&
           body.AddPart("UploaderVersion", rdhelper::WStringToUtf8(rdhelper::GetVersionString())) &&
           body.AddPart("avatarImageFile", m_picture.begin(), m_picture.length, "avatarImageFile", mimeType);
}

bool AccountPictureUploadRequest::ParseAnswer(const std::string& answer)
{
    if (answer.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountPictureUploadRequest::ParseAnswer: answer empty");
        return false;
    }
    Json::Value root;
    std::string errors;
    std::istringstream stream(answer);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), stream, &root, &errors)) {
        RD_LOG(rdhelper::LogLevel::Error,
               boost::wformat(L"AccountPictureUploadRequest::ParseAnswer: bad json received %1%") % UploadLogText(answer));
        return false;
    }
    int status = -1;
    int error = 0;
    std::string message;
    if (root.isObject()) {
        if (root["s"].isInt())
            status = root["s"].asInt();
        if (root["e"].isInt())
            error = root["e"].asInt();
        if (root["m"].isString())
            message = root["m"].asString();
    }
    if (status == 1) {
        RD_LOG(rdhelper::LogLevel::Info,
               L"AccountPictureUploadRequest::ParseAnswer: upload successful. Account picture changed");
        return true;
    }
    RD_LOG(rdhelper::LogLevel::Error,
           boost::wformat(L"AccountPictureUploadRequest::ParseAnswer: upload failed with %1% (%2%)") % UploadLogText(message) %
               error);
    return false;
}

void AccountPictureUploadRequest::StartTimeout(TimeoutHandler handler)
{
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    std::unique_ptr<rdhelper::CDeadlineTimer> old;
    {
        std::lock_guard lock(m_lock);
        old = std::move(m_timer);
        m_timer = std::make_unique<rdhelper::CDeadlineTimer>(*service);
        m_timer->ExpiresAfter(kTimeout);
        m_timer->AsyncWait(std::move(handler));
    }
}

void AccountPictureUploadRequest::CancelTimeout()
{
    std::unique_ptr<rdhelper::CDeadlineTimer> timer;
    {
        std::lock_guard lock(m_lock);
        timer = std::move(m_timer);
    }
    if (timer)
        timer->Cancel();
}

void AccountPictureUploadRequest::Finish(PictureErrorCode code)
{
    ResultFunction result;
    {
        std::lock_guard lock(m_lock);
        result = std::move(m_result);
        m_result = nullptr;
    }
    if (result)
        result(code);
}

uint32_t AccountPictureUploadRequest::UpdatePictureURLOnMaster(const std::string& url,
                                                               const std::shared_ptr<rdhelper::CRCmdAck>& ack)
{
    {
        std::lock_guard lock(m_lock);
        m_newPictureUrl = url;
        m_ack = ack;
    }
    const auto root = ListRootInstance.Get();
    if (!root) {
        SendConfirmation(false);
        return 0;
    }
    rdbuddytypes::tAccountProperties record = root->GetAccountData();
    if (record.accountId == m_account.accountId && record.sessionId == m_account.sessionId) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"AccountPictureUploadRequest::UpdatePictureURLOnMaster: Request: %1%, Account: %2%, new URL %3%") %
                   rdhelper::Utf82WString(m_jobId) % m_account.accountId % UploadLogText(url));
        record.accountPictureUrl = url;
        return root->SendAccountData(record);
    }
    RD_LOG(rdhelper::LogLevel::Warning,
           boost::wformat(L"AccountPictureUploadRequest::UpdatePictureURLOnMaster: Request: %1% interrupted. Logged-in "
                          L"account has changed. %2% -> %3%, session %4% -> %5%") %
               rdhelper::Utf82WString(m_jobId) % m_account.accountId % record.accountId % m_account.sessionId %
               record.sessionId);
    SendConfirmation(false);
    return 0;
}

AccountPictureUploadRequest::ServiceResult AccountPictureUploadRequest::ReadServiceResult(const rdhelper::BCommand& command)
{
    ServiceResult result;
    result.jobId = command.GetParamByteString(kResultParamJobId).value;
    result.url = command.GetParamByteString(kResultParamUrl).value;
    const auto success = command.GetParamU32(kResultParamSuccess);
    // An empty address would remove the account's picture on the master.
    result.success = success.length == 4 && success.value == 1 && !result.url.empty();
    return result;
}

rdhelper::BCommand AccountPictureUploadRequest::CreateConfirmation(bool success) const
{
    rdhelper::BCommand command(kConfirmationType, kAvatarCommandClass);
    command.SetParamU32(rdhelper::BCommand::ParamRequestId, rdhelper::BCommand::NextRequestId());
    command.SetParamByteString(kConfirmParamJobId, m_jobId);
    command.SetParamU8(kConfirmParamSuccess, success ? 1 : 0);
    return command;
}

void AccountPictureUploadRequest::SendConfirmation(bool success)
{
    const std::wstring jobId = rdhelper::Utf82WString(m_jobId);
    if (success)
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"AccountPictureUploadRequest::SendConfirmation: Request: %1% successful") % jobId);
    else
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"AccountPictureUploadRequest::SendConfirmation: Request: %1% %2%") % jobId % L"failed");
    Finish(success ? PictureErrorCode::NoError : PictureErrorCode::UploadFailed);
    const rdhelper::BCommand confirmation = CreateConfirmation(success);
    std::shared_ptr<rdhelper::CRCmdAck> ack;
    {
        std::lock_guard lock(m_lock);
        ack = m_ack;
    }
    if (!ack)
        return;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"AccountPictureUploadRequest::SendConfirmation: Sending result to upload service: %1% %2%") %
               jobId % (success ? L"success" : L"failed"));
    ack->SetResult(confirmation.Serialize(), rdrcmd::AckResult_Success);
}

void AccountPictureUploadRequest::Confirm(bool success)
{
    CancelTimeout();
    SendConfirmation(success);
}

} // namespace rdgui
