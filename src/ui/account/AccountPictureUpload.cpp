/*
 * Sends an account picture to the upload host and follows it until the change of the account's
 * picture URL is answered. RunUpload posts the image as multipart data; an accepted answer starts
 * a timer, and the processing result arrives later as a command over the secure network. Its URL
 * is sent on from the main thread, and the account response with the same number confirms it. A
 * request waits first in m_pendingUploads by job ID, then in m_pendingUrlChanges by number;
 * whichever event takes it out under m_pendingLock is the one that carries it on or ends it.
 */
#include "ui/account/AccountPictureUpload.h"

#include "core/BCommand.h"
#include "core/CRCmdAck.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "crypto/SecureNetworkData.h"
#include "gui/buddy/CBListRoot.h"
#include "gui/buddy/CBuddyClientReceive.h"
#include "gui/buddy/CBuddyClientSend.h"
#include "gui/shell/WorkingProxyGUI.h"
#include "ipc/CIOService.h"
#include "login/SecureNetwork.h"
#include "network/MachineSettings.h"
#include "session/WorkingProxy.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "transport/HttpClient.h"
#include "transport/HttpResponseBuffer.h"
#include "transport/MultipartFormDataBuilder.h"
#include "ui/account/AccountPictureDownload.h"
#include "ui/account/AccountPictureUploadRequest.h"
#include "ui/kit/CMainThreadCall.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

namespace rdgui {

namespace {

// A setting the settings may not know (an older table): read as its default.
std::wstring UploadSettingText(const wchar_t* key)
{
    // Missing settings also give an empty text, so callers cannot tell unset, unknown and
    // unavailable apart.
    const auto settings = rdshared::UserSettingsInstance.Get();
    if (!settings)
        return {};
    try {
        return settings->GetString(key);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AccountPictureUpload: setting not readable", e);
        return {};
    }
}

// Missing settings and a failed read both mean the regular host.
bool UploadUsesTestHost()
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    try {
        return settings && settings->GetBool(rdnetwork::MachineSettings::kUseTestMasterKeys);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"AccountPictureUpload: UseTestMasterKeys not readable", e);
        return false;
    }
}

} // namespace

// Two locks are in play: proxyLock for currentProxy, and the manager's own m_pendingLock for
// transfers.
struct AccountPictureUpload::Wiring {
    std::shared_ptr<rdclientbase::WorkingProxy> workingProxy;
    // OnProxyChanged writes currentProxy from the proxy query's callback while RunUpload may be
    // reading it on the I/O service.
    std::mutex proxyLock;
    std::optional<rdhelper::ProxyOptions> currentProxy;
    std::shared_ptr<rdshared::SecureNetwork> secureNetwork;
    // Held as long as the manager lives. The callback behind it has only a weak pointer to the
    // manager, so the two do not keep each other alive.
    std::shared_ptr<rdshared::SecureNetworkCallbackHandle> registration;
    // Disconnects the slot by itself when the wiring is destroyed.
    boost::signals2::scoped_connection buddyConnection;
    // The uploads' HTTP transfers by job ID until they end; under the pending lock.
    std::map<std::string, rdasiolib::HttpRequest> transfers;
};

// Registers no callbacks: they need a weak pointer to the manager, which cannot be had before a
// shared_ptr owns it. Create does that part.
AccountPictureUpload::AccountPictureUpload() : m_wiring(std::make_unique<Wiring>())
{
    m_wiring->secureNetwork = rdshared::SecureNetwork::GetInstance();
}

AccountPictureUpload::~AccountPictureUpload()
{
    // Dropping the transfers cancels those still running.
    std::map<std::string, rdasiolib::HttpRequest> transfers;
    {
        // The local map is declared outside this block, so the transfers are destroyed after the
        // lock is released and whatever their cancelling sets off does not run under it.
        std::lock_guard lock(m_pendingLock);
        transfers.swap(m_wiring->transfers);
    }
}

// The way to get a working manager: each callback is wired up here, once the object is owned, and
// locks its weak pointer before calling in, so a late event after the manager has gone does
// nothing.
std::shared_ptr<AccountPictureUpload> AccountPictureUpload::Create()
{
    std::shared_ptr<AccountPictureUpload> manager(new AccountPictureUpload());
    const std::weak_ptr<AccountPictureUpload> weak = manager;
    // Without a secure network nothing is registered, and an accepted upload can then end only by
    // its time-out.
    if (manager->m_wiring->secureNetwork)
        manager->m_wiring->registration = manager->m_wiring->secureNetwork->RegisterBCommandCallbackHandle(
            kAvatarCommandClass, [weak](const rdencrypt::SecureNetworkData& data) {
                if (const auto self = weak.lock())
                    self->OnSecureNetworkCommand(data.command, data.ack);
            });
    // The slot runs on the signal's thread: tracking the manager keeps it alive for the call and
    // drops the call once it has gone.
    CBuddyClientReceive::Signal::slot_type slot([weak](CBuddyClientReceive::eCmd event, void* payload) {
        if (const auto self = weak.lock())
            self->BuddyCommandReceived(event, payload);
    });
    slot.track_foreign(weak);
    manager->m_wiring->buddyConnection = s_BuddyCommandReceived.connect(slot);
    manager->m_wiring->workingProxy = WorkingProxyGUI::CreateWorkingProxy();
    // workingProxy is stored before the query because the callback leads to OnProxyChanged, which
    // reads it. Until that has run, currentProxy is empty and uploads are started with that.
    manager->m_wiring->workingProxy->Query([weak] {
        if (const auto self = weak.lock())
            self->OnProxyChanged();
    });
    return manager;
}

std::string AccountPictureUpload::UploadUrl()
{
    const std::wstring host = UploadSettingText(UploadUsesTestHost() ? kTestUploadHostSetting : kUploadHostSetting);
    return host.empty() ? std::string() : "https://" + rdhelper::WStringToUtf8(host) + kUploadPath;
}

// Builds the request on the caller's thread and leaves the transfer to the I/O service, so the
// caller does not wait for it. The posted task owns the manager, which therefore still exists when
// RunUpload starts.
void AccountPictureUpload::UploadPicture(const rdbuddytypes::tAccountProperties& account,
                                         const rdhelper::ByteArrayTuple& image, const std::string& mimeType,
                                         ResultFunction result)
{
    const auto request =
        AccountPictureUploadRequest::Create(AccountPictureUploadRequest::AccountOf(account), image, mimeType, std::move(result));
    boost::asio::io_context* service = rdhelper::CIOService::GetIOService();
    if (!service)
        return;
    boost::asio::post(*service, [self = shared_from_this(), request] { self->RunUpload(request); });
}

// Up to AddPendingUpload a failure finishes the request directly, as no map holds it yet. From
// there on it has to be taken out of the map first, because other events can reach it too.
void AccountPictureUpload::RunUpload(const std::shared_ptr<AccountPictureUploadRequest>& request)
{
    if (!request || !rdshared::UserSettingsInstance.Get())
        return;
    const std::string url = UploadUrl();
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"AccountPictureUpload::UploadPicture: Using URL '%1%'") % rdhelper::Utf82WString(url));
    if (url.empty()) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountPictureUpload::UploadPicture: No URL specified");
        request->Finish(PictureErrorCode::UploadFailed);
        return;
    }
    rdasiolib::MultipartFormDataBuilder body;
    if (!request->CreateUploadData(body)) {
        RD_LOG(rdhelper::LogLevel::Error, L"AccountPictureUpload::UploadPicture: Couldn't create upload data");
        request->Finish(PictureErrorCode::UploadFailed);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"AccountPictureUpload::UploadPicture: Pending upload request: %1%") %
                                         rdhelper::Utf82WString(request->GetJobId()));
    // Must come before the transfer starts: the processing result takes another channel and may
    // overtake the HTTP answer, and it finds the request only through this entry.
    AddPendingUpload(request);

    rdasiolib::HttpClientSettings settings;
    settings.CertificateAuthorityFile = rdhelper::WStringToUtf8(UploadSettingText(AccountPictureDownload::kCaPathSetting));
    settings.HttpsOnly = true;
    settings.Timeout = kTransferTimeout;
    settings.ConnectTimeout = kTransferTimeout;
    rdasiolib::HttpClient client = rdasiolib::HttpClient::Create(*rdhelper::CIOService::GetIOService(), settings);
    {
        // Looked up anew for each upload, so a proxy that is found later counts from the next
        // upload on.
        std::lock_guard lock(m_wiring->proxyLock);
        client.SetProxy(m_wiring->currentProxy);
    }
    rdasiolib::HttpRequest http = client.CreateRequest();
    const auto buffer = rdasiolib::HttpResponseBuffer::Create();
    rdasiolib::HttpRequest::Callbacks callbacks;
    callbacks.onResponseData = buffer->ResponseReceiveCallback();
    // The manager holds the transfer until it ends, so that a manager that goes cancels it.
    const std::weak_ptr<AccountPictureUpload> weak = weak_from_this();
    // The callback owns the request and the buffer, so both last until the transfer has ended and
    // the collected answer can be read.
    callbacks.onFinished = [weak, request, buffer](uint64_t, uint64_t, bool, bool& retry, const std::wstring&) {
        retry = false;
        const auto self = weak.lock();
        if (!self)
            return;
        // Taking the transfer out also makes the end count once: a second call for the same job
        // finds nothing and returns.
        const auto transfer = self->TakeTransfer(request->GetJobId());
        if (!transfer)
            return;
        // A finished transfer may still carry a 404, so the code is tested as well: 200 and 204
        // pass, 302 does not.
        const bool answered = transfer->GetState() == rdasiolib::HttpRequestStatus::Finished &&
                              transfer->GetResponseCode() >= 200 && transfer->GetResponseCode() <= 299;
        self->OnUploadRequestFinished(request, answered, buffer->GetString());
    };
    // The receiver splits a multipart body at the boundary named in this header, so header and
    // body have to come from the same builder.
    const auto header = body.GetContentTypeHeader();
    rdasiolib::HttpHeaders headers;
    headers.Add(header.first, header.second);
    {
        // Entered before Start, since onFinished drops the answer when it finds no transfer. The
        // lock ends before Start too, because TakeTransfer needs it should the callback come at
        // once.
        std::lock_guard lock(m_pendingLock);
        m_wiring->transfers.emplace(request->GetJobId(), http);
    }
    http.Start(url, std::move(callbacks), body.Finish(), headers);
}

// Finds, moves out and erases in one locked step, so only one caller gets the transfer, and it is
// destroyed later without the lock held.
std::optional<rdasiolib::HttpRequest> AccountPictureUpload::TakeTransfer(const std::string& jobId)
{
    std::lock_guard lock(m_pendingLock);
    const auto found = m_wiring->transfers.find(jobId);
    if (found == m_wiring->transfers.end())
        return std::nullopt;
    std::optional<rdasiolib::HttpRequest> transfer = std::move(found->second);
    m_wiring->transfers.erase(found);
    return transfer;
}

// An accepted upload stays in m_pendingUploads, because the answer does not yet tell how the
// processing ended. The body is parsed only after a 2xx code; one that does not parse counts as a
// failed upload.
void AccountPictureUpload::OnUploadRequestFinished(const std::shared_ptr<AccountPictureUploadRequest>& request,
                                                   bool success, const std::string& answer)
{
    if (success && AccountPictureUploadRequest::ParseAnswer(answer)) {
        const std::weak_ptr<AccountPictureUpload> weak = weak_from_this();
        // The handler carries the job ID instead of the request, so the request is not kept alive
        // by its own timer.
        request->StartTimeout([weak, jobId = request->GetJobId()](const boost::system::error_code& error) {
            if (const auto self = weak.lock())
                self->OnPictureUploadProcessingTimeout(error, jobId);
        });
        // Said once the wait runs: whoever reads the line may count on the time-out from here.
        RD_LOG(rdhelper::LogLevel::Info,
               L"AccountPictureUpload::UploadPicture: Upload success, waiting for processing result");
        return;
    }
    RD_LOG(rdhelper::LogLevel::Info, L"AccountPictureUpload::UploadPicture: Upload failed");
    // Empty when the processing result has already taken the request; it must not be finished a
    // second time from here.
    if (const auto taken = TakePendingUpload(request->GetJobId()))
        taken->Finish(PictureErrorCode::UploadFailed);
}

// Passes on a command only if its class parameter has length 1 and matches and its type is the
// result type; a missing or longer parameter is ignored.
void AccountPictureUpload::OnSecureNetworkCommand(const rdhelper::BCommand& command,
                                                  const std::shared_ptr<rdhelper::CRCmdAck>& ack)
{
    const auto commandClass = command.GetParamU8(rdhelper::BCommand::ParamCommandClass);
    if (commandClass.length == 1 && commandClass.value == kAvatarCommandClass && command.GetType() == kAvatarResultType)
        HandleAvatarProcessingFinished(command, ack);
}

// A job ID that is not waiting is ignored, for example one that has already timed out or whose
// transfer failed.
void AccountPictureUpload::HandleAvatarProcessingFinished(const rdhelper::BCommand& command,
                                                          const std::shared_ptr<rdhelper::CRCmdAck>& ack)
{
    const AccountPictureUploadRequest::ServiceResult result = AccountPictureUploadRequest::ReadServiceResult(command);
    const auto request = TakePendingUpload(result.jobId);
    if (!request)
        return;
    RD_LOG(rdhelper::LogLevel::Info,
           boost::wformat(L"AccountPictureUpload::HandleAvatarProcessingFinished: Processing of %1% finished. Success: %2%") %
               rdhelper::Utf82WString(result.jobId) % result.success);
    if (result.success) {
        // The timer is left running on this path: it goes on to cover the wait for the URL change.
        UpdatePictureURLOnMaster(request, result.url, ack);
        return;
    }
    // A timer that has already expired does no harm here: its handler looks the job up, and the
    // request has left the map.
    request->CancelTimeout();
    request->Finish(PictureErrorCode::UploadFailed);
}

// Can be entered on any thread. Away from the main thread it hands itself over and starts again
// from the top there; the captured pointers keep the manager, the request and the acknowledgement
// alive until then.
void AccountPictureUpload::UpdatePictureURLOnMaster(const std::shared_ptr<AccountPictureUploadRequest>& request,
                                                    const std::string& url,
                                                    const std::shared_ptr<rdhelper::CRCmdAck>& ack)
{
    if (!request || !CMainThreadCall::GetLoop())
        return;
    if (!CMainThreadCall::IsMainThread()) {
        CMainThreadCall::RunOrPost([self = shared_from_this(), request, url, ack] {
            self->UpdatePictureURLOnMaster(request, url, ack);
        });
        return;
    }
    const uint32_t number = request->UpdatePictureURLOnMaster(url, ack);
    // 0 counts as a change that failed: there is no number a response could be matched to, so
    // nothing is recorded as waiting.
    if (number == 0) {
        request->Confirm(false);
        return;
    }
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"AccountPictureUpload::UpdatePictureURLOnMaster: change url request id %1%, upload request %2%") %
               number % rdhelper::Utf82WString(request->GetJobId()));
    // From here the request is found by this number when the response comes, or by its job ID when
    // the timer expires.
    AddPendingUrlChange(number, request);
}

void AccountPictureUpload::BuddyCommandReceived(int32_t event, void* payload)
{
    // The event decides what payload points to, so it has to be checked before the cast below.
    if (event != CBuddyClientReceive::eAccountResponse || !payload)
        return;
    const auto& response = *static_cast<const rdbuddytypes::BuddyResponse*>(payload);
    // Checked before the number is used, so that the response to some other kind of command cannot
    // take a waiting request that happens to have the same number.
    if (response.commandType != CBuddyClientSend::kTypeChangeAccount)
        return;
    const auto request = TakePendingUrlChange(response.requestId);
    if (!request)
        return;
    // Error ID 0 is success; any other value is passed on as a refused change.
    const bool success = response.errorId == 0;
    RD_LOG(rdhelper::LogLevel::Verbose,
           boost::wformat(L"AccountPictureUpload::BuddyCommandReceived: Received url change result for request %1%, success: %2%") %
               rdhelper::Utf82WString(request->GetJobId()) % (success ? L"yes" : L"no"));
    request->Confirm(success);
}

// One timer serves both waits, so the job is looked for in the two maps in the order in which a
// request moves through them. If neither has it, the job is already over and nothing happens.
void AccountPictureUpload::OnPictureUploadProcessingTimeout(const boost::system::error_code& error, const std::string& jobId)
{
    // A cancelled timer also calls its handler, with an error set; only a real expiry goes on.
    if (error)
        return;
    if (const auto request = TakePendingUpload(jobId)) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"AccountPictureUpload::OnPictureUploadProcessingTimeout: AvatarService Timeout of request %1%") %
                   rdhelper::Utf82WString(jobId));
        request->Finish(PictureErrorCode::UploadTimeout);
    }
    // The waiting changes are keyed by request number, which the timer does not know, hence the
    // search by job ID.
    if (const auto request = TakePendingUrlChangeByJobId(jobId)) {
        RD_LOG(rdhelper::LogLevel::Info,
               boost::wformat(L"AccountPictureUpload::OnPictureUploadProcessingTimeout: URL change timeout of request %1%") %
                   rdhelper::Utf82WString(jobId));
        request->Finish(PictureErrorCode::UploadTimeout);
        request->Confirm(false);
    }
}

void AccountPictureUpload::OnProxyChanged()
{
    // Asked before the lock is taken, so proxyLock covers just the assignment and no outside call
    // runs under it. Without a working proxy the stored value becomes empty.
    const auto proxy = m_wiring->workingProxy ? m_wiring->workingProxy->GetProxyOptions() : std::nullopt;
    std::lock_guard lock(m_wiring->proxyLock);
    m_wiring->currentProxy = proxy;
}

void AccountPictureUpload::AddPendingUpload(const std::shared_ptr<AccountPictureUploadRequest>& request)
{
    std::lock_guard lock(m_pendingLock);
    m_pendingUploads[request->GetJobId()] = request;
}

// Hands the request to one caller only. A failed transfer, the processing result and the time-out
// may compete for it, and those that come too late get an empty pointer and must leave the request
// alone.
std::shared_ptr<AccountPictureUploadRequest> AccountPictureUpload::TakePendingUpload(const std::string& jobId)
{
    std::lock_guard lock(m_pendingLock);
    const auto found = m_pendingUploads.find(jobId);
    if (found == m_pendingUploads.end())
        return {};
    auto request = std::move(found->second);
    m_pendingUploads.erase(found);
    return request;
}

void AccountPictureUpload::AddPendingUrlChange(uint32_t requestNumber,
                                               const std::shared_ptr<AccountPictureUploadRequest>& request)
{
    std::lock_guard lock(m_pendingLock);
    m_pendingUrlChanges[requestNumber] = request;
}

// The same rule for the second wait, where the account response and the time-out compete.
std::shared_ptr<AccountPictureUploadRequest> AccountPictureUpload::TakePendingUrlChange(uint32_t requestNumber)
{
    std::lock_guard lock(m_pendingLock);
    const auto found = m_pendingUrlChanges.find(requestNumber);
    if (found == m_pendingUrlChanges.end())
        return {};
    auto request = std::move(found->second);
    m_pendingUrlChanges.erase(found);
    return request;
}

std::shared_ptr<AccountPictureUploadRequest> AccountPictureUpload::TakePendingUrlChangeByJobId(const std::string& jobId)
{
    std::lock_guard lock(m_pendingLock);
    // Walks the whole map, as the job ID is not its key. Erasing ends the validity of the
    // iterator, so the function returns at once with the first match.
    for (auto it = m_pendingUrlChanges.begin(); it != m_pendingUrlChanges.end(); ++it)
        if (it->second->GetJobId() == jobId) {
            auto request = std::move(it->second);
            m_pendingUrlChanges.erase(it);
            return request;
        }
    return {};
}

} // namespace rdgui
