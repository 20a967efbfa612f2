// The server end of the HTTP tunnel: a socket accepted on an HTTP listener that reads a series of
// HTTP/1.x requests. GETs of "/din.aspx" or "/dout.aspx" fetch what the session's carrier queued,
// POST bodies carry the client's bytes; the session ID and packet number of each request tie it
// to one session and let lost, repeated and reordered requests be recognised. Also answers a
// cross-domain policy, "robots.txt", "favicon.ico" and the self-test page.
#pragma once

#include "ipc/CDeadlineTimer.h"
#include "ipc/MovingDeadline.h"
#include "transport/CTcpConnectionBase.h"
#include "transport/HttpRequestParser.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rdasiolib {

class CSelftest;
class HttpCarrier;

class CHttpConnection : public CTcpConnectionBase {
public:
    enum HttpReadState : uint32_t {
        NewRequest = 0,
        ReadHead = 1,
        Dispatch = 2,
        ProcessUri = 3,
        PostData = 4,
        NewSession = 5,
        SendWaitingData = 6,
        ResendLastData = 7,
        NextRequest = 8,
        Stop = 9,
        FastHandshake = 10,
        CrossDomainPolicy = 11,
        SkipBodyUnknownSession = 12,
        SelfTest = 13,
        Favicon = 14,
        Robots = 15,
    };
    enum TunnelPathType : uint32_t {
        Path_None = 0,
        Path_DataIn = 1,
        Path_DataOut = 2,
        Path_CrossDomainPolicy = 3,
        Path_SelfTest = 4,
        Path_Favicon = 5,
        Path_Robots = 6,
    };
    enum HttpRequestMethod : uint32_t { Method_None = 0, Method_GET = 1, Method_POST = 2 };
    enum ContentType : uint32_t {
        Content_None = 0,
        Content_OctetStream = 1,
        Content_Html = 2,
        Content_Xml = 3,
        Content_Text = 4,
    };
    enum HttpStatus : uint32_t { Status_OK = 200, Status_BadRequest = 400, Status_NotFound = 404, Status_NotImplemented = 501 };
    using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

    // The new-session answer: these two bytes, "fast" in fast mode, then the 8-digit session ID.
    static constexpr uint8_t kNewSessionMagic[2] = {0x17, 0x24};
    static constexpr char kFastMarker[] = "fast";
    // The three digits a fast client sends as its handshake body and gets echoed.
    static constexpr char kHttpFastProbe[] = "592";
    static constexpr uint32_t kHttpFastProbeLength = 3;
    // A fast-mode GET answer or POST body runs up to this many bytes.
    static constexpr uint32_t kHttpFastContentLength = 500000;
    static constexpr uint32_t kNormalGETLimit = 2147483647;
    // Answers not yet written beyond this many bytes hold back the reading of further requests.
    static constexpr std::size_t kMaxUnsentAnswerBytes = 1u << 20;
    // New-session requests are refused while the sessions whose peer has not identified itself
    // number this many among those the connection opened, or among all from the peer's address.
    static constexpr std::size_t kMaxUnidentifiedSessionsPerConnection = 4;
    static constexpr uint32_t kMaxUnidentifiedSessionsPerAddress = 64;
    // An identification costs a peer one command, so sessions left without a connection are
    // bounded per address whatever their peers sent: each waits a while for its peer to come back.
    static constexpr uint32_t kMaxWaitingSessionsPerAddress = 64;
    // An immediate GET answer above this many bytes carries the measuring header.
    static constexpr std::size_t kMeasureThreshold = 5119;
    // The web domain whose sub-domains the cross-domain policy admits.
    static constexpr char kPolicyWebDomain[] = "rondelmark.com";

    static constexpr std::chrono::seconds kHandshakeFirstByteTimeout{3};
    static constexpr std::chrono::seconds kHandshakeNextByteTimeout{1};
    static constexpr std::chrono::seconds kTimeoutWriting{21};
    static constexpr std::chrono::seconds kTimeoutDetached{5};
    static constexpr std::chrono::seconds kTimeoutRoutingGETOpen{6};
    static constexpr std::chrono::seconds kTimeoutRoutingNotPOST{30};
    static constexpr std::chrono::seconds kTimeoutRoutingFastPOST{95};
    static constexpr std::chrono::seconds kTimeoutRoutingPOST{21};
    static constexpr std::chrono::seconds kTimeoutGETOpen{25};
    static constexpr std::chrono::seconds kTimeoutIdle{95};

    // Made by the connection factory for an accepted socket; the factories go to the session a
    // tunnel request creates.
    explicit CHttpConnection(const RemoteSessionHandlerFactories& factories);
    ~CHttpConnection() override;

    ConnectionType GetConnectionType() const override { return Type_Http; }

    // Offers the carrier's queued bytes to the open GET answer; `immediate` when the GET itself
    // asks. Safe from any thread.
    void SendWaitingGETData(bool immediate);
    // Writes one answer (or continues the open one); safe from any thread.
    void SendHttpResponse(std::string body, ContentType contentType, bool forceClose, CompletionHandlers callbacks,
                          HttpStatus status, HeaderPairs extraHeaders = {});
    bool IsGETRequestWaitingForData() const { return m_GETRequestWaitingForData; }

    // The answer head, CR LF after every line, the empty line included.
    static std::string BuildResponseHead(bool http11, HttpStatus status, ContentType contentType,
                                         const HeaderPairs& extraHeaders, bool close, bool keepAliveHttp10,
                                         uint32_t contentLength);
    static const std::string& CrossDomainPolicyBody();
    static const std::string& UnknownSessionBody();
    static const std::string& RobotsBody();

    // What a request URI names; the fields of `into` that the URI gives are set. False when the
    // URI does not name a tunnel request or a fixed page (logged).
    struct UriFields {
        TunnelPathType pathType = Path_None;
        uint32_t sessionId = 0;
        uint32_t packetNumber = 0;
        uint32_t clientId = 0;
        bool fast = false;
        std::string uploadData;
    };
    static bool ParseGetURI(const std::string& uri, UriFields& into);
    // "%3D", "%3F" and "%26" in that order; nothing else is unescaped.
    static std::string UnescapeUri(std::string uri);

protected:
    void SendDataAsio(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers) override;
    void ProcessReceivedData(ICmdBuffer& buffer) override;
    bool CheckCarrierType(const std::shared_ptr<Carrier>& carrier) override;
    bool RestartTimeOutAfterWrite() const override { return true; }
    void ResetTimeout() override;

private:
    std::shared_ptr<HttpCarrier> GetHttpCarrier() const;
    HttpReadState StepReadHead(ICmdBuffer& buffer);
    HttpReadState StepDispatch();
    void ReadHttpHeader();
    HttpReadState StepNewSession();
    HttpReadState StepSkipBodyUnknownSession(ICmdBuffer& buffer, bool& wait);
    HttpReadState AfterGETAnswer() const;
    bool CheckRemoteSession();
    bool IsAdmitted(const std::shared_ptr<RemoteSession>& session, const std::shared_ptr<HttpCarrier>& carrier) const;
    // False when the request was refused (and answered).
    bool NewHttpSession(bool fast);
    void LeaveSessionForNewOne(const std::shared_ptr<RemoteSession>& previous);
    bool MayOpenSession();
    HttpReadState ProcessGetURI();
    HttpReadState ProcessPostURI();
    // Points `in` at the new receive buffer when the body bytes went to the carrier in the old one.
    HttpReadState ProcessPostData(ICmdBuffer*& in);
    HttpReadState ReadHttpFastHandshake(ICmdBuffer& buffer);
    void SendWaitingGETDataInternal(bool immediate);
    void ResendWaitingGETData();
    void SendHttpResponseInternal(const std::string& body, ContentType contentType, bool forceClose,
                                  CompletionHandlers callbacks, HttpStatus status, const HeaderPairs& extraHeaders);
    void HoldReadingUntilWritten();
    void StopRequest();
    void ArmTimeout();
    void HandleTimeoutWait(const boost::system::error_code& error, uint64_t generation);
    void HandleTimeOut(const boost::system::error_code& error, std::chrono::seconds duration);
    void HandleHttpFastHandshakeTimeOut(const boost::system::error_code& error);
    std::chrono::seconds GetIdleTimeout(const std::shared_ptr<RemoteSession>& session,
                                        const std::shared_ptr<HttpCarrier>& carrier) const;

    HttpReadState m_ReadState = NewRequest;
    uint8_t m_HandshakeBytes[kHttpFastProbeLength] = {'0', '0', '0'};
    uint32_t m_HandshakeCount = 0;
    HttpRequestHead m_RequestHead;
    uint32_t m_ParserState = 0;
    HttpRequestMethod m_RequestMethod = Method_None;
    UriFields m_Uri;
    bool m_Close = false;
    bool m_KeepAlive = false;
    std::shared_ptr<CSelftest> m_Selftest;
    std::atomic<bool> m_GETRequestWaitingForData{false};
    // Body bytes of the current POST still to come; while an answer is being written, the
    // answer bytes still to be sent.
    uint32_t m_ContentLength = 0;
    // An answer's head announced more than has been written; kept apart from m_ContentLength so
    // that an error answer due while a POST body is unread is still written.
    bool m_AnswerOpen = false;
    uint32_t m_DiscardCount = 0;
    // The idle time-out, which every read moves on, and its duration.
    rdhelper::MovingDeadline m_TimeoutDeadline{m_Timer};
    std::chrono::seconds m_TimeoutDuration{};
    // The bytes sent when a time-out last found a write pending.
    std::optional<uint64_t> m_StalledWriteMark;
    const RemoteSessionHandlerFactories m_Factories;
    // Sessions this connection opened whose peer had not identified itself when last looked at.
    std::vector<std::weak_ptr<RemoteSession>> m_UnidentifiedSessions;
};

} // namespace rdasiolib
