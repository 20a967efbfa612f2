#include "transport/CHttpConnectionOutgoing.h"

#include "core/ClientIdForServer.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "ipc/CIOService.h"
#include "transport/AsioLibError.h"
#include "transport/CHttpConnection.h"
#include "transport/CmdBufferImpl.h"
#include "transport/ConnectionManager.h"
#include "transport/CurlMultiShared.h"
#include "transport/HttpClient.h"
#include "transport/TunnelClientSettings.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <utility>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

namespace {

constexpr int32_t kStreamingPostLength = static_cast<int32_t>(CHttpConnection::kHttpFastContentLength);

std::wstring Dump(const uint8_t* bytes, std::size_t length)
{
    return rdhelper::HexDump(bytes, static_cast<uint32_t>(std::min(length, CHttpConnectionOutgoing::kLogDumpLimit)));
}

bool EndedWell(int32_t state, int32_t status)
{
    return state == static_cast<int32_t>(HttpRequestStatus::Finished) && (status == 200 || status == 204);
}

HttpHeaders PostHeaders()
{
    HttpHeaders headers;
    headers.Add("Content-Type", CHttpConnectionOutgoing::kContentType);
    return headers;
}

} // namespace

// The HTTP client calls these on its own strand, where the request can still be asked for its
// status and headers; what they learn goes on to the connection's strand in arrival order.
struct CHttpConnectionOutgoing::Callbacks {
    static HttpRequest::Callbacks Make(const std::shared_ptr<CHttpConnectionOutgoing>& self,
                                       const std::shared_ptr<HttpRequest>& request, CallbackSet set, bool isPost)
    {
        const std::weak_ptr<HttpRequest> weak = request;
        HttpRequest::Callbacks callbacks;
        callbacks.onResponseData = [self, weak](boost::asio::const_buffer chunk) {
            const std::shared_ptr<HttpRequest> held = weak.lock();
            const int32_t status = held ? held->GetResponseCode() : 0;
            std::shared_ptr<ICmdBuffer> piece =
                CmdBufferImpl::CopyOf(static_cast<const uint8_t*>(chunk.data()), chunk.size());
            self->m_Strand.Dispatch([self, status, piece] { self->WriteCb(status, piece); });
        };
        callbacks.onResponseHeaders = [self, weak] {
            const std::shared_ptr<HttpRequest> held = weak.lock();
            std::vector<std::string> challenges;
            if (held)
                challenges = held->GetResponseHeaderValues(HttpHeaderProxyAuthenticate);
            self->m_Strand.Dispatch([self, challenges] { self->HeaderCb(challenges); });
        };
        callbacks.onFinished = [self, weak, set, isPost](uint64_t downloaded, uint64_t uploaded, bool, bool&,
                                                         const std::wstring&) {
            // A request no longer kept was cancelled by the stop.
            const std::shared_ptr<HttpRequest> held = weak.lock();
            Finished finished;
            finished.state = static_cast<int32_t>(held ? held->GetState() : HttpRequestStatus::Cancelled);
            finished.status = held ? held->GetResponseCode() : 0;
            finished.downloaded = downloaded;
            finished.uploaded = uploaded;
            self->m_Strand.Dispatch([self, set, isPost, finished] {
                if (set == CallbackSet::Handshake)
                    self->TransferHandshakeFinishedCb(isPost, finished);
                else
                    self->TransferFinishedCb(isPost, finished);
            });
        };
        return callbacks;
    }
};

CHttpConnectionOutgoing::CHttpConnectionOutgoing(bool useHttpFast)
    : CTcpConnectionBase(PortIndex80, Http),
      m_UseHttpFast(useHttpFast)
{
}

// The requests go before the client that made them.
CHttpConnectionOutgoing::~CHttpConnectionOutgoing()
{
    m_ReadRequest.reset();
    m_SendRequest.reset();
    m_HttpClient.reset();
}

void CHttpConnectionOutgoing::StartReading()
{
    m_Strand.Dispatch([self = SharedAs<CHttpConnectionOutgoing>()] { self->StartReadInternal(); });
}

// A stop already under way ends there.
void CHttpConnectionOutgoing::Stop()
{
    m_Strand.Post([self = SharedAs<CHttpConnectionOutgoing>()] { self->StopInternal(); });
}

void CHttpConnectionOutgoing::Close(bool)
{
    if (m_Closing)
        return;
    m_Strand.Dispatch([self = SharedAs<CHttpConnectionOutgoing>()] { self->CloseInternal(); });
}

void CHttpConnectionOutgoing::SendData(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers)
{
    if (m_ConnectState != Connect_Connected) {
        RD_LOG(Warning, boost::wformat(L"CHttpConnectionOutgoing::SendRawData(): Could not send data because connection "
                                       L"is not connected. ConnectionID: %1%") %
                            m_ConnectionId);
        return;
    }
    m_Strand.Dispatch([self = SharedAs<CHttpConnectionOutgoing>(), item = SendItem{std::move(bytes), std::move(handlers)}] {
        self->SendRawDataInternal(item);
    });
}

std::shared_ptr<HttpCarrier> CHttpConnectionOutgoing::GetHttpCarrier() const
{
    return std::dynamic_pointer_cast<HttpCarrier>(GetCarrier());
}

bool CHttpConnectionOutgoing::HasSessionAndCarrier() const { return GetRemoteSession() && GetHttpCarrier(); }

bool CHttpConnectionOutgoing::CheckCarrierType(const std::shared_ptr<Carrier>& carrier)
{
    if (!carrier || carrier->GetType() == Carrier::Type_Http)
        return true;
    RD_LOG(Critical, boost::wformat(L"CHttpConnection[%1%]::CheckCarrierType(): Wrong type %2%") % m_ConnectionId %
                         static_cast<uint32_t>(carrier->GetType()));
    return false;
}

void CHttpConnectionOutgoing::ProcessReceivedData(ICmdBuffer&)
{
    RD_LOG(Critical, L"CHttpConnectionOutgoing::HandleReadInternal(): NOT IMPLEMENTED");
}

void CHttpConnectionOutgoing::ResetTimeout() { RD_LOG(Critical, L"CHttpConnectionOutgoing::ResetTimeout(): NOT IMPLEMENTED"); }

std::string CHttpConnectionOutgoing::CreateUrlString(RequestDir dir)
{
    if (dir != RequestDir_DataIn && dir != RequestDir_DataOut) {
        RD_LOG(Critical, boost::wformat(L"CHttpConnectionOutgoing::CreateUrlString(): Invalid RequestDir %1%") %
                             static_cast<uint32_t>(dir));
        return {};
    }
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    uint32_t packet = 0;
    if (carrier)
        packet = dir == RequestDir_DataIn ? carrier->NextGETPacketNumber() : carrier->NextPOSTPacketNumber();
    std::string url = "http://" + m_Host + (dir == RequestDir_DataIn ? kDataInPath : kDataOutPath);
    url += m_SessionID != 0 ? std::to_string(m_SessionID) : kNoSessionId;
    if (m_UseHttpFast)
        url += "&m=fast";
    url += "&id=" + std::to_string(static_cast<uint32_t>(rdhelper::GetClientIdForServer(nullptr, L"")));
    url += std::string("&client=") + kClientName;
    url += "&p=" + std::to_string(packet);
    return url;
}

std::shared_ptr<HttpRequest> CHttpConnectionOutgoing::NewRequest(std::shared_ptr<HttpRequest>& slot,
                                                                 std::optional<std::chrono::seconds> timeout)
{
    if (!m_HttpClient)
        return nullptr;
    std::optional<HttpRequestSettings> settings;
    if (timeout) {
        settings = static_cast<HttpRequestSettings>(m_HttpClient->GetSettings());
        settings->Timeout = *timeout;
    }
    // Replacing the slot's request cancels it if it has not ended.
    slot = std::make_shared<HttpRequest>(m_HttpClient->CreateRequest(settings));
    return slot;
}

void CHttpConnectionOutgoing::ConnectInternal(const std::optional<rdhelper::ProxyOptions>& proxy, int connectTimeoutSeconds)
{
    // Curl's process-wide set-up runs on the calling thread: made on the I/O worker, OpenSSL's
    // per-thread state of it is never freed.
    CurlMultiShared::GlobalInit();
    const HttpClientSettings settings = TunnelClientSettings(proxy, connectTimeoutSeconds);
    m_Strand.Dispatch([self = SharedAs<CHttpConnectionOutgoing>(), settings] {
        self->m_HttpClient =
            std::make_unique<HttpClient>(HttpClient::Create(self->m_Strand.GetIOService(), settings));
        self->RestartConnectInternal();
    });
}

void CHttpConnectionOutgoing::RestartConnectInternal()
{
    if (!HasSessionAndCarrier()) {
        RD_LOG(Info, L"CHttpConnectionOutgoing::RestartConnectInternal(): remoteSession is NULL");
        // The caller learns that this connect is over; nothing else would tell it.
        ConnectFinished(ConnectResult_Failed);
        CloseInternal();
        return;
    }
    m_ConnectState = Connect_Connecting;
    if (m_UseHttpFast) {
        m_Answer.Restart();
        m_GETHandshakeDone = false;
    }
    StartHandshakeGet();
}

void CHttpConnectionOutgoing::StartHandshakeGet()
{
    const std::string url = CreateUrlString(RequestDir_DataIn);
    m_ReadingGET = true;
    m_ProxyChallenge.clear();
    const std::shared_ptr<HttpRequest> request = NewRequest(m_ReadRequest, kHandshakeGetTimeout);
    if (!request)
        return;
    const CallbackSet set = m_UseHttpFast ? CallbackSet::Handshake : CallbackSet::Normal;
    request->Start(url, Callbacks::Make(SharedAs<CHttpConnectionOutgoing>(), request, set, false), HttpHeaders());
}

void CHttpConnectionOutgoing::WriteCb(int32_t status, const std::shared_ptr<ICmdBuffer>& piece)
{
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!GetRemoteSession() || !carrier) {
        RD_LOG(Info, L"CHttpConnectionOutgoing::WriteCb(): m_ParentRemoteSession or m_ParentCarrier is NULL");
        CloseInternal();
        return;
    }
    if (status == 407)
        return;
    if (status != 200) {
        RD_LOG(Info, boost::wformat(L"CHttpConnectionOutgoing::WriteCb(): Response code %1% indicates error. RemoteIP %2%. "
                                    L"Response-body(max 1KiB):\n%3%") %
                         status % rdhelper::Utf8ToWString(m_Host) % Dump(piece->Data(), piece->Size()));
        carrier->EndCarrier(true, {});
        return;
    }
    switch (m_ConnectState) {
    case Connect_Connected:
        carrier->ReceiveData(piece);
        if (!m_Stopping && !carrier->IsEndSessionReceived() && !carrier->IsEndSessionComplete())
            StartReadInternal();
        return;
    case Connect_Connecting:
        m_Timer.Cancel();
        if (m_UseHttpFast)
            ConnectHttpFastInternal(*piece);
        else
            ConnectHttpInternal(*piece);
        return;
    default:
        RD_LOG(Critical, boost::wformat(L"CHttpConnectionOutgoing::WriteCallbackFunc(): Invalid state %1%") %
                             m_ConnectState.load());
        carrier->EndCarrier(true, {});
        return;
    }
}

void CHttpConnectionOutgoing::HeaderCb(const std::vector<std::string>& challenges)
{
    if (!challenges.empty())
        m_ProxyChallenge = rdhelper::Utf8ToWString(challenges.front());
}

void CHttpConnectionOutgoing::EndCarrierOnWrongData(const wchar_t* where, const uint8_t* bytes, std::size_t length)
{
    RD_LOG(Verbose, boost::wformat(L"CHttpConnectionOutgoing::%1%(): Received wrong data (End Connection):\n%2%") % where %
                        Dump(bytes, length));
    if (const std::shared_ptr<Carrier> carrier = GetCarrier())
        carrier->EndCarrier(true, {});
}

void CHttpConnectionOutgoing::ConnectHttpInternal(const ICmdBuffer& piece)
{
    const HttpTunnelAnswer::NormalAnswer answer = HttpTunnelAnswer::ReadNormal(piece.Data(), piece.Size());
    // Session ID 0 names no session: the server's answer is as wrong as a malformed one.
    if (answer.kind == HttpTunnelAnswer::NormalAnswer::WrongData ||
        (answer.kind == HttpTunnelAnswer::NormalAnswer::Session && answer.sessionId == 0)) {
        EndCarrierOnWrongData(L"ConnectHttpInternal", piece.Data(), piece.Size());
        return;
    }
    if (answer.kind == HttpTunnelAnswer::NormalAnswer::BadSessionID) {
        RD_LOG(Error, L"CHttpConnectionOutgoing::ExtractSessionID(): bad lexical cast. End Connection");
        if (const std::shared_ptr<Carrier> carrier = GetCarrier())
            carrier->EndCarrier(true, {});
        return;
    }
    m_SessionID = answer.sessionId;
    m_ConnectState = Connect_Connected;
    RD_LOG(Verbose, boost::wformat(L"CHttpConnectionOutgoing::ConnectHttpInternal(): Connect to %1%:%2% was successful") %
                        rdhelper::Utf8ToWString(m_Host) % m_RemotePort);
    ConnectFinished(ConnectResult_Connected);
}

void CHttpConnectionOutgoing::ConnectHttpFastInternal(const ICmdBuffer& piece)
{
    for (const HttpTunnelAnswer::Step& step : m_Answer.ReadFast(piece.Data(), piece.Size())) {
        switch (step.kind) {
        case HttpTunnelAnswer::Step::Answer:
            m_SessionID = step.sessionId;
            if (step.exact)
                StartProbePost();
            else
                RefuseHttpFast();
            break;
        case HttpTunnelAnswer::Step::WrongData:
            EndCarrierOnWrongData(L"ConnectHttpFastInternal", piece.Data() + step.offset, piece.Size() - step.offset);
            break;
        case HttpTunnelAnswer::Step::BadSessionID:
            RD_LOG(Error, L"CHttpConnectionOutgoing::ExtractSessionID(): bad lexical cast. End Connection");
            if (const std::shared_ptr<Carrier> carrier = GetCarrier())
                carrier->EndCarrier(true, {});
            break;
        case HttpTunnelAnswer::Step::ProbeSucceeded:
            RD_LOG(Info, boost::wformat(L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Connect HttpFast to %1%:%2% "
                                        L"was successful") %
                             rdhelper::Utf8ToWString(m_Host) % m_RemotePort);
            m_FastSucceeded = true;
            break;
        case HttpTunnelAnswer::Step::LateByte:
            RD_LOG(Info, boost::wformat(L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Connect HttpFast to %1%:%2% "
                                        L"has failed") %
                             rdhelper::Utf8ToWString(m_Host) % m_RemotePort);
            m_UseHttpFast = false;
            break;
        }
    }
}

void CHttpConnectionOutgoing::StartProbePost()
{
    m_POSTHandshakeDone = false;
    const std::string url = CreateUrlString(RequestDir_DataOut);
    const std::shared_ptr<HttpRequest> request = NewRequest(m_SendRequest, std::nullopt);
    if (!request)
        return;
    request->Start(url, Callbacks::Make(SharedAs<CHttpConnectionOutgoing>(), request, CallbackSet::Handshake, true),
                   boost::asio::const_buffer(CHttpConnection::kHttpFastProbe, CHttpConnection::kHttpFastProbeLength),
                   PostHeaders());
}

void CHttpConnectionOutgoing::RefuseHttpFast()
{
    m_POSTHandshakeDone = false;
    // Built while the fast mode is still set, so the refusal still names it.
    const std::string url = CreateUrlString(RequestDir_DataOut);
    const std::shared_ptr<HttpRequest> request = NewRequest(m_SendRequest, std::nullopt);
    m_UseHttpFast = false;
    if (!request)
        return;
    request->Start(url, Callbacks::Make(SharedAs<CHttpConnectionOutgoing>(), request, CallbackSet::Handshake, true),
                   boost::asio::const_buffer(kRefuseFast, std::strlen(kRefuseFast)), PostHeaders());
}

void CHttpConnectionOutgoing::TransferHandshakeFinishedCb(bool isPost, const Finished& finished)
{
    RD_LOG(Verbose, boost::wformat(L"CHttpConnectionOutgoing::TransferHandshakeFinishedCb(): HttpFastHandshake finished. "
                                   L"TranserResult %1% uploadSize %2% downloadSize %3% httpResponseCode %4% "
                                   L"UseHttpFast %5% isPost %6%") %
                        finished.state % finished.uploaded % finished.downloaded % finished.status % m_UseHttpFast %
                        isPost);
    if (isPost) {
        m_POSTHandshakeDone = true;
    } else {
        m_GETHandshakeDone = true;
        m_ReadingGET = false;
    }
    if (!EndedWell(finished.state, finished.status)) {
        HandleTransferError(finished.status);
        return;
    }
    // The server sends nothing after a mismatching last probe byte: once the handshake GET is over
    // the probe has failed for good, and the connection goes on in normal mode.
    if (m_ConnectState == Connect_Connecting && m_GETHandshakeDone &&
        m_Answer.GetState() == HttpTunnelAnswer::Probe_Mismatch) {
        RD_LOG(Info, boost::wformat(L"CHttpConnectionOutgoing::ConnectHttpFastInternal(): Connect HttpFast to %1%:%2% has "
                                    L"failed") %
                         rdhelper::Utf8ToWString(m_Host) % m_RemotePort);
        m_UseHttpFast = false;
        m_Answer.SetState(HttpTunnelAnswer::Probe_Done);
    }
    if (m_ConnectState == Connect_Connecting && m_GETHandshakeDone && m_POSTHandshakeDone &&
        m_Answer.GetState() == HttpTunnelAnswer::Probe_Done) {
        m_ConnectState = Connect_Connected;
        ConnectFinished(ConnectResult_Connected);
    }
    if (!isPost)
        StartReadInternal();
}

void CHttpConnectionOutgoing::StartReadInternal()
{
    if (!HasSessionAndCarrier()) {
        RD_LOG(Info, L"CHttpConnectionOutgoing::StartReadInternal(): remoteSession is NULL");
        CloseInternal();
        return;
    }
    if (m_ReadingGET) {
        m_ReadAgain = true;
        return;
    }
    m_ReadingGET = true;
    m_ReadAgain = false;
    m_ProxyChallenge.clear();
    const std::string url = CreateUrlString(RequestDir_DataIn);
    const std::shared_ptr<HttpRequest> request =
        NewRequest(m_ReadRequest, m_UseHttpFast ? std::chrono::seconds(0) : kNormalReadTimeout);
    if (!request)
        return;
    request->Start(url, Callbacks::Make(SharedAs<CHttpConnectionOutgoing>(), request, CallbackSet::Normal, false),
                   HttpHeaders());
}

void CHttpConnectionOutgoing::SendRawDataInternal(SendItem item)
{
    if (m_Stopping || m_Closing) {
        RD_LOG(Verbose, boost::wformat(L"CHttpConnectionOutgoing[%1%]::SendRawDataInternal(): Connection is already about "
                                       L"to be closed.") %
                            m_ConnectionId);
        CallCompletionHandlers(item.handlers, error::make_error_code(m_Closing ? error::connection_closing
                                                                                : error::connection_stopping));
        return;
    }
    const std::shared_ptr<ICmdBuffer> bytes = item.bytes;
    EnqueueSend(std::move(item));
    if (!m_UseHttpFast) {
        if (!m_Sending)
            StartPost();
        return;
    }
    bool paused = false;
    {
        std::lock_guard held(m_UploadLock);
        if (bytes && bytes->Size() > 0)
            m_UploadStream.push_back({bytes, bytes->Data(), bytes->Size()});
        paused = std::exchange(m_UploadPaused, false);
    }
    if (!m_Sending)
        StartStreamingPost();
    // An upload that has not paused asks for body bytes again by itself; resuming it anyway
    // would cost a round through the HTTP client for every buffer handed in.
    else if (m_HttpClient && paused)
        m_HttpClient->ResumeRequestBodies();
}

void CHttpConnectionOutgoing::StartPost()
{
    m_Sending = true;
    auto body = std::make_shared<boost::asio::streambuf>();
    for (const SendItem& item : GetSendQueue()) {
        if (!item.bytes)
            continue;
        const auto room = body->prepare(item.bytes->Size());
        std::memcpy(room.data(), item.bytes->Data(), item.bytes->Size());
        body->commit(item.bytes->Size());
    }
    m_ProxyChallenge.clear();
    const std::string url = CreateUrlString(RequestDir_DataOut);
    const std::shared_ptr<HttpRequest> request = NewRequest(m_SendRequest, kNormalPostTimeout);
    if (!request)
        return;
    request->Start(url, Callbacks::Make(SharedAs<CHttpConnectionOutgoing>(), request, CallbackSet::Normal, true), body,
                   PostHeaders());
}

void CHttpConnectionOutgoing::StartStreamingPost()
{
    m_Sending = true;
    m_UploadBudget = kStreamingPostLength;
    const std::string url = CreateUrlString(RequestDir_DataOut);
    const std::shared_ptr<HttpRequest> request = NewRequest(m_SendRequest, std::chrono::seconds(0));
    if (!request)
        return;
    auto self = SharedAs<CHttpConnectionOutgoing>();
    auto read = [self](boost::asio::mutable_buffer room) {
        std::size_t count = 0;
        bool ended = false;
        if (self->ReadDataCb(static_cast<uint8_t*>(room.data()), room.size(), count, ended))
            return HttpRequest::RequestReadResponse{static_cast<uint32_t>(count), HttpRequest::RequestReadKind::Data};
        return HttpRequest::RequestReadResponse{
            0, ended ? HttpRequest::RequestReadKind::EndOfBody : HttpRequest::RequestReadKind::Pause};
    };
    // The streamed bytes are gone once taken.
    auto rewind = [] {
        RD_LOG(Warning, L"CHttpConnectionOutgoing::RewindDataCb() Rewind of data requested but cannot be fulfilled");
        return false;
    };
    request->Start(url, Callbacks::Make(self, request, CallbackSet::Normal, true), kStreamingPostLength, read, rewind,
                   PostHeaders());
}

bool CHttpConnectionOutgoing::ReadDataCb(uint8_t* buffer, std::size_t size, std::size_t& count, bool& ended)
{
    {
        std::lock_guard held(m_UploadLock);
        const std::size_t budget = static_cast<std::size_t>(std::max<int32_t>(m_UploadBudget, 0));
        const std::size_t wanted = std::min(size, budget);
        count = 0;
        while (count < wanted && !m_UploadStream.empty()) {
            const UploadPiece& front = m_UploadStream.front();
            const std::size_t part = std::min(wanted - count, front.size - m_UploadTaken);
            std::memcpy(buffer + count, front.bytes + m_UploadTaken, part);
            count += part;
            m_UploadTaken += part;
            if (m_UploadTaken == front.size) {
                m_UploadStream.pop_front();
                m_UploadTaken = 0;
            }
        }
        m_UploadBudget -= static_cast<int32_t>(count);
        if (count == 0) {
            ended = m_UploadBudget <= 0;
            m_UploadPaused = !ended;
            return false;
        }
    }
    m_Strand.Dispatch([self = SharedAs<CHttpConnectionOutgoing>(), count] { self->CompleteSentData(count); });
    return true;
}

void CHttpConnectionOutgoing::CompleteSentData(std::size_t count)
{
    while (!IsSendQueueEmpty()) {
        const SendItem& front = GetSendQueue().front();
        const std::size_t size = front.bytes ? front.bytes->Size() : 0;
        if (count < size) {
            ConsumeFrontSendItem(count);
            return;
        }
        const SendItem done = TakeFrontSendItem();
        CallCompletionHandlers(done.handlers, {});
        count -= size;
        if (count == 0)
            return;
    }
}

void CHttpConnectionOutgoing::CompleteUploaded(uint64_t uploaded)
{
    m_Sending = true;
    uint64_t removed = 0;
    while (!IsSendQueueEmpty() && removed < uploaded) {
        const SendItem done = TakeFrontSendItem();
        removed += done.bytes ? done.bytes->Size() : 0;
        CallCompletionHandlers(done.handlers, {});
    }
    m_Sending = false;
}

void CHttpConnectionOutgoing::TransferFinishedCb(bool isPost, const Finished& finished)
{
    if (isPost)
        m_Sending = false;
    else
        m_ReadingGET = false;
    if (m_Stopping) {
        if (m_ConnectState == Connect_Connecting)
            ConnectFinished(ConnectResult_Failed);
        return;
    }
    const bool ok = EndedWell(finished.state, finished.status);
    if (isPost && ok) {
        if (m_UseHttpFast) {
            if (!IsSendQueueEmpty())
                StartStreamingPost();
            return;
        }
        CompleteUploaded(finished.uploaded);
        if (!IsSendQueueEmpty())
            StartPost();
        return;
    }
    if (isPost) {
        RD_LOG(Info, boost::wformat(L"CHttpConnectionOutgoing[%1%]::TransferFinishedCb() Send failed with Error: %2% "
                                    L"HttpResonseCode: %3%") %
                         m_ConnectionId % finished.state % finished.status);
        ClearSendQueueWithError(boost::system::error_code(finished.state, boost::system::generic_category()));
        HandleTransferError(finished.status);
        return;
    }
    if (!ok) {
        HandleTransferError(finished.status);
        return;
    }
    const std::shared_ptr<Carrier> carrier = GetCarrier();
    if (m_ReadAgain && carrier && !carrier->IsEndSessionReceived() && !carrier->IsEndSessionComplete())
        StartReadInternal();
}

void CHttpConnectionOutgoing::HandleTransferError(int32_t status)
{
    if (m_ConnectState != Connect_Connecting) {
        Close(false);
        return;
    }
    if (status == 407) {
        if (const ProxyCredentialsRequestHandler ask = GetProxyCredentialsRequestHandler()) {
            std::weak_ptr<CHttpConnectionOutgoing> weak = SharedAs<CHttpConnectionOutgoing>();
            ask(m_ProxyChallenge, [weak](bool accepted, const rdhelper::ProxyOptions& proxy) {
                if (std::shared_ptr<CHttpConnectionOutgoing> self = weak.lock())
                    self->m_Strand.Dispatch([self, accepted, proxy] { self->HandleProxyCredentials(accepted, proxy); });
            });
            return;
        }
    }
    ConnectFinished(ConnectResult_Failed);
}

void CHttpConnectionOutgoing::HandleProxyCredentials(bool accepted, const rdhelper::ProxyOptions& proxy)
{
    // Stopped while the user was asked: no client is left to try again with.
    if (!accepted || m_Stopping || !m_HttpClient) {
        ConnectFinished(ConnectResult_Failed);
        return;
    }
    m_ConnectState = Connect_Idle;
    m_HttpClient->SetProxy(proxy);
    RestartConnectInternal();
}

void CHttpConnectionOutgoing::StopInternal()
{
    if (m_Stopping)
        return;
    m_Stopping = true;
    if (m_ReadRequest) {
        m_ReadRequest->Cancel();
        m_ReadRequest.reset();
    }
    if (m_SendRequest) {
        m_SendRequest->Cancel();
        m_SendRequest.reset();
    }
    if (m_HttpClient) {
        m_HttpClient->CancelAllRequests();
        m_HttpClient.reset();
    }
    CloseInternal();
}

void CHttpConnectionOutgoing::CloseInternal()
{
    if (m_Closing)
        return;
    m_Closing = true;
    const std::shared_ptr<IConnection> self = shared_from_this();
    m_Timer.Cancel();
    StopInternal();
    // What was handed in and not sent is reported, as every connection does on its close.
    ClearSendQueueWithError(error::make_error_code(error::connection_closing));
    if (const std::shared_ptr<Carrier> carrier = GetCarrier()) {
        carrier->ConnectionRemoved(self);
        setRemoteSessionInternal(nullptr);
    }
    ConnectionManager::RemoveConnection(*this);
}

} // namespace rdasiolib
