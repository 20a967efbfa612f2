#include "transport/CHttpConnection.h"

#include "core/CCommand.h"
#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "core/TextHelpers.h"
#include "ipc/Base64.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/AsioLibError.h"
#include "transport/CSelftest.h"
#include "transport/CmdBufferImpl.h"
#include "transport/CmdStreamBuffer.h"
#include "transport/HttpCarrier.h"
#include "transport/RemoteSessionManager.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace rdasiolib {

using rdhelper::LogLevel::Critical;
using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Info;
using rdhelper::LogLevel::Verbose;
using rdhelper::LogLevel::Warning;

namespace {

constexpr std::size_t kHexDumpLimit = 1024;
constexpr std::size_t kNoQueryPathLength = 64;

std::wstring Wide(const std::string& text) { return rdhelper::Utf8ToWString(text); }

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool EndsWith(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Decimal digits only, within 32 bits.
bool ParseU32(std::string_view text, uint32_t& value)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + uint64_t(c - '0');
    }
    if (result > std::numeric_limits<uint32_t>::max())
        return false;
    value = uint32_t(result);
    return true;
}

// A POST delivery of at least this many bytes that is all the receive buffer holds goes to the
// carrier in that buffer; smaller ones are copied, which costs little and keeps a few bytes from
// holding a whole read buffer.
constexpr std::size_t kHandOverMinimum = 4096;

// The classic locale's upper case, without a facet lookup for every character.
std::string UpperClassic(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return text;
}

const char* StatusText(CHttpConnection::HttpStatus status)
{
    switch (status) {
    case CHttpConnection::Status_BadRequest:
        return "400 Bad Request";
    case CHttpConnection::Status_NotFound:
        return "404 Not Found";
    case CHttpConnection::Status_NotImplemented:
        return "501 Not Implemented";
    default:
        return "200 OK";
    }
}

const char* ContentTypeLine(CHttpConnection::ContentType type)
{
    switch (type) {
    case CHttpConnection::Content_OctetStream:
        return "Content-Type: application/octet-stream\r\n";
    case CHttpConnection::Content_Html:
        return "Content-Type: text/html\r\n";
    case CHttpConnection::Content_Xml:
        return "Content-Type: text/xml\r\n";
    case CHttpConnection::Content_Text:
        return "Content-Type: text/plain\r\n";
    default:
        return "";
    }
}

struct PathEnding {
    const char* ending;
    CHttpConnection::TunnelPathType type;
};

constexpr PathEnding kPathEndings[] = {
    {"/din.aspx", CHttpConnection::Path_DataIn},
    {"/dout.aspx", CHttpConnection::Path_DataOut},
    {"/crossdomain.xml", CHttpConnection::Path_CrossDomainPolicy},
    {"/selftest", CHttpConnection::Path_SelfTest},
    {"/favicon.ico", CHttpConnection::Path_Favicon},
    {"/robots.txt", CHttpConnection::Path_Robots},
};

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

CHttpConnection::CHttpConnection(const RemoteSessionHandlerFactories& factories)
    : CTcpConnectionBase(PortIndex80, Http), m_Factories(factories)
{
}

CHttpConnection::~CHttpConnection() = default;

const std::string& CHttpConnection::CrossDomainPolicyBody()
{
    static const std::string body =
        std::string("<?xml version=\"1.0\"?><cross-domain-policy><site-control "
                    "permitted-cross-domain-policies=\"all\"/><allow-http-request-headers-from domain=\"*\" "
                    "headers=\"*\" /><allow-access-from domain=\"*.") +
        kPolicyWebDomain + "\" /></cross-domain-policy>\r\n";
    return body;
}

const std::string& CHttpConnection::UnknownSessionBody()
{
    static const std::string body = "<html><body>SessionID not found</body></html>\r\n";
    return body;
}

const std::string& CHttpConnection::RobotsBody()
{
    static const std::string body = "User-agent: *\r\nDisallow: /\r\n\r\n";
    return body;
}

std::string CHttpConnection::UnescapeUri(std::string uri)
{
    uri = ReplaceAll(std::move(uri), "%3D", "=");
    uri = ReplaceAll(std::move(uri), "%3F", "?");
    return ReplaceAll(std::move(uri), "%26", "&");
}

bool CHttpConnection::ParseGetURI(const std::string& uri, UriFields& into)
{
    const std::size_t question = uri.find('?');
    const std::size_t p = question == std::string::npos ? kNoQueryPathLength : question;
    const std::string_view path = std::string_view(uri).substr(0, p);
    into.pathType = Path_None;
    for (const PathEnding& candidate : kPathEndings) {
        if (EndsWith(path, candidate.ending)) {
            into.pathType = candidate.type;
            break;
        }
    }
    if (into.pathType == Path_None) {
        RD_LOG(Info, L"CHttpConnection::ParseURI: Wrong filepath: " + Wide(uri));
        return false;
    }
    if (into.pathType != Path_DataIn && into.pathType != Path_DataOut)
        return true;

    const std::string_view query = uri.size() > p ? std::string_view(uri).substr(p + 1) : std::string_view();
    bool seenSession = false;
    bool seenPacket = false;
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        if (StartsWith(piece, "s=")) {
            if (seenSession) {
                RD_LOG(Error, L"CHttpconnection::ParseGetURI: More than one &s= parameter: " + Wide(uri));
                return false;
            }
            seenSession = true;
            if (!ParseU32(piece.substr(2), into.sessionId)) {
                RD_LOG(Error, L"CHttpConnection::ParseGetURI: SessionID " + Wide(std::string(piece.substr(2))) +
                                  L" could not be parsed");
                return false;
            }
        } else if (StartsWith(piece, "client=") || StartsWith(piece, "rnd=") || StartsWith(piece, "retry=")) {
        } else if (StartsWith(piece, "m=fast")) {
            into.fast = true;
        } else if (StartsWith(piece, "id=")) {
            if (!ParseU32(piece.substr(3), into.clientId)) {
                RD_LOG(Error, L"CHttpConnection::ParseGetURI: HalvornID " + Wide(std::string(piece.substr(3))) +
                                  L" could not be parsed");
                return false;
            }
        } else if (StartsWith(piece, "p=")) {
            if (seenPacket) {
                RD_LOG(Error, L"CHttpConnection::ParseGetURI: More than one &p= parameter: " + Wide(uri));
                return false;
            }
            seenPacket = true;
            if (!ParseU32(piece.substr(2), into.packetNumber)) {
                RD_LOG(Error, L"CHttpConnection::ParseGetURI: PacketID " + Wide(std::string(piece.substr(2))) +
                                  L" could not be parsed");
                return false;
            }
        } else if (StartsWith(piece, "data=")) {
            if (!EndsWith(path, "dout.aspx")) {
                RD_LOG(Error, L"CHttpConnection::ParseGetURI: data on wrong URL: " + Wide(uri));
                return false;
            }
            into.uploadData = rdhelper::Base64Decode(std::string(piece.substr(5)));
        } else if (StartsWith(piece, "vm=")) {
        } else {
            RD_LOG(Error, L"CHttpConnection::ParseGetURI: Unknown Parameter in URL: " + Wide(uri));
        }
    }
    if (!seenSession || !seenPacket) {
        RD_LOG(Error, L"CHttpConnection::ParseGetURI: sessionID or packetID missing: " + Wide(uri));
        return false;
    }
    return true;
}

std::string CHttpConnection::BuildResponseHead(bool http11, HttpStatus status, ContentType contentType,
                                               const HeaderPairs& extraHeaders, bool close, bool keepAliveHttp10,
                                               uint32_t contentLength)
{
    std::string head = http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
    head += StatusText(status);
    head += "\r\nPragma: no-cache\r\nCache-control: no-cache, no-store\r\n";
    if (contentLength != 0)
        head += ContentTypeLine(contentType);
    for (const auto& [name, value] : extraHeaders)
        head += name + ": " + value + "\r\n";
    if (close)
        head += "Connection: close\r\n";
    else if (keepAliveHttp10)
        head += "Connection: Keep-alive\r\n";
    head += "Content-length: " + std::to_string(contentLength) + "\r\n\r\n";
    return head;
}

std::shared_ptr<HttpCarrier> CHttpConnection::GetHttpCarrier() const
{
    return std::dynamic_pointer_cast<HttpCarrier>(GetCarrier());
}

void CHttpConnection::SendDataAsio(std::shared_ptr<ICmdBuffer> bytes, CompletionHandlers handlers)
{
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!carrier) {
        RD_LOG(Critical, L"CHttpConnection::SendDataInternal(): m_RemoteSession is NULL");
        // The bytes are lost: say so instead of leaving the sender waiting.
        CallCompletionHandlers(handlers, error::make_error_code(error::connection_closing));
        CloseInternal(false);
        return;
    }
    carrier->AppendToGETSendBuffer(bytes ? bytes->Data() : nullptr, bytes ? bytes->Size() : 0, std::move(handlers));
}

bool CHttpConnection::CheckCarrierType(const std::shared_ptr<Carrier>& carrier)
{
    if (!carrier || carrier->GetType() == Carrier::Type_Http)
        return true;
    RD_LOG(Critical, boost::wformat(L"CHttpConnection[%1%]::CheckCarrierType(): Wrong type %2%") % m_ConnectionId %
                         carrier->GetType());
    return false;
}

void CHttpConnection::ProcessReceivedData(ICmdBuffer& received)
{
    // A POST body that fills the buffer goes to the carrier in it, and reading goes on in a new one.
    ICmdBuffer* in = &received;
    // Once stopping, whatever the peer still sends is read and dropped until it ends.
    if (m_Stopping) {
        in->Consume(in->Size());
        StartReading();
        return;
    }
    for (;;) {
        switch (m_ReadState) {
        case NewRequest:
            m_RequestHead = HttpRequestHead{};
            m_ParserState = 0;
            m_Uri.uploadData.clear();
            m_Close = false;
            m_KeepAlive = false;
            m_ReadState = ReadHead;
            break;
        case ReadHead: {
            const HttpReadState next = StepReadHead(*in);
            if (next == ReadHead) {
                StartReading();
                return;
            }
            m_ReadState = next;
            break;
        }
        case Dispatch:
            m_ReadState = StepDispatch();
            break;
        case ProcessUri:
            m_ReadState = m_RequestMethod == Method_GET    ? ProcessGetURI()
                          : m_RequestMethod == Method_POST ? ProcessPostURI()
                                                           : Stop;
            break;
        case PostData: {
            const HttpReadState next = ProcessPostData(in);
            m_ReadState = next;
            if (next == PostData) {
                StartReading();
                return;
            }
            break;
        }
        case NewSession:
            m_ReadState = StepNewSession();
            break;
        case SendWaitingData:
            SendWaitingGETDataInternal(true);
            m_ReadState = AfterGETAnswer();
            break;
        case ResendLastData:
            ResendWaitingGETData();
            m_ReadState = AfterGETAnswer();
            break;
        case NextRequest:
            m_ReadState = NewRequest;
            // A peer that sends requests without reading their answers is not read further
            // until those answers have gone out.
            if (GetSendQueueBytes() > kMaxUnsentAnswerBytes) {
                HoldReadingUntilWritten();
                return;
            }
            // A request that came along with the last one is read from the buffer first: a read
            // started now would land behind bytes that are consumed meanwhile.
            if (in->Size() == 0) {
                StartReading();
                return;
            }
            break;
        case Stop:
            StopRequest();
            return;
        case FastHandshake:
            m_ReadState = ReadHttpFastHandshake(*in);
            if (in->Size() == 0 || m_ReadState == Stop) {
                StartReading();
                return;
            }
            break;
        case CrossDomainPolicy:
            SendHttpResponseInternal(CrossDomainPolicyBody(), Content_Xml, true, {}, Status_OK, {});
            m_ReadState = Stop;
            break;
        case SkipBodyUnknownSession: {
            const uint32_t skipped = uint32_t(std::min<std::size_t>(in->Size(), m_ContentLength));
            in->Consume(skipped);
            m_ContentLength -= skipped;
            if (m_ContentLength > 0) {
                StartReading();
                return;
            }
            SendHttpResponseInternal(UnknownSessionBody(), Content_Html, true, {}, Status_BadRequest, {});
            m_ReadState = Stop;
            break;
        }
        case SelfTest:
            m_Selftest = std::make_shared<CSelftest>();
            m_Selftest->StartSelftest(SharedAs<CHttpConnection>());
            m_ReadState = NextRequest;
            break;
        case Favicon:
            SendHttpResponseInternal({}, Content_None, true, {}, Status_NotFound, {});
            RD_LOG(Verbose, L"CHttpConnection::HandleReadInternal(): Favicon requested");
            m_ReadState = Stop;
            break;
        case Robots:
            SendHttpResponseInternal(RobotsBody(), Content_Text, true, {}, Status_OK, {});
            RD_LOG(Verbose, L"CHttpConnection::HandleReadInternal(): /robots.txt requested");
            m_ReadState = Stop;
            break;
        default:
            m_ReadState = Stop;
            break;
        }
    }
}

CHttpConnection::HttpReadState CHttpConnection::StepReadHead(ICmdBuffer& buffer)
{
    const uint8_t* begin = buffer.Data();
    const std::size_t available = buffer.Size();
    const HttpRequestParser::Outcome outcome =
        HttpRequestParser::Parse(m_RequestHead, m_ParserState, std::span<const uint8_t>(begin, available));
    if (outcome.result == HttpRequestParser::Error) {
        if (rdhelper::GetLogLevel() <= Info)
            RD_LOG(Info, boost::wformat(L"CHttpConnection::HandleReadInternal(): Http-Header could not be parsed. "
                                        L"RemoteIP: %1% Buffer(max 1KiB):\n%2%") %
                             rdhelper::IPv4ToString(m_RemoteIp) %
                             rdhelper::HexDump(begin, uint32_t(std::min(available, kHexDumpLimit))));
        buffer.Consume(available);
        return Stop;
    }
    buffer.Consume(outcome.consumed);
    if (outcome.result == HttpRequestParser::NeedMore)
        return ReadHead;
    m_RequestHead.uri = UnescapeUri(std::move(m_RequestHead.uri));
    return Dispatch;
}

void CHttpConnection::ReadHttpHeader()
{
    for (const HttpHeaderField& field : m_RequestHead.headers) {
        const std::string name = UpperClassic(field.name);
        const std::string value = UpperClassic(field.value);
        if (name == "CONTENT-LENGTH") {
            uint32_t length = 0;
            if (ParseU32(field.value, length))
                m_ContentLength = length;
        } else if (name == "CONNECTION" || name == "X-CONNECTION") {
            if (value == "KEEP-ALIVE") {
                m_KeepAlive = true;
                m_Close = false;
            } else if (value == "CLOSE") {
                m_Close = true;
                m_KeepAlive = false;
            }
        } else if (name == "EXPECT" && value == "100-CONTINUE" && m_RequestHead.method == "POST") {
            RD_LOG(Warning, boost::wformat(L"CHttpConnection::ReadHttpHeader(): Received Expect: 100-continue from %1%") %
                                rdhelper::IPv4ToString(m_RemoteIp));
        }
    }
}

CHttpConnection::HttpReadState CHttpConnection::StepDispatch()
{
    m_Close = m_RequestHead.versionMinor == 0;
    ReadHttpHeader();
    if (m_RequestHead.method == "GET") {
        m_RequestMethod = Method_GET;
    } else if (m_RequestHead.method == "POST") {
        m_RequestMethod = Method_POST;
        if (m_ContentLength == 0) {
            RD_LOG(Warning, L"CHttpConnection::HandleReadInternal(): Content-length could not be parsed successful.");
            SendHttpResponseInternal({}, Content_None, true, {}, Status_BadRequest, {});
            return Stop;
        }
    } else {
        RD_LOG(Info, L"CHttpConnection::HandleReadInternal(): Unknown Request-Methode: " + Wide(m_RequestHead.method));
        SendHttpResponseInternal({}, Content_None, true, {}, Status_NotImplemented, {});
        return Stop;
    }
    if (!ParseGetURI(m_RequestHead.uri, m_Uri)) {
        SendHttpResponseInternal({}, Content_None, true, {}, Status_NotFound, {});
        return Stop;
    }
    switch (m_Uri.pathType) {
    case Path_CrossDomainPolicy:
        return CrossDomainPolicy;
    case Path_SelfTest:
        return SelfTest;
    case Path_Favicon:
        return Favicon;
    case Path_Robots:
        return Robots;
    default:
        return m_Uri.sessionId == 0 ? NewSession : ProcessUri;
    }
}

CHttpConnection::HttpReadState CHttpConnection::AfterGETAnswer() const
{
    return m_Close && !m_GETRequestWaitingForData ? Stop : NextRequest;
}

CHttpConnection::HttpReadState CHttpConnection::StepNewSession()
{
    if (!NewHttpSession(m_Uri.fast))
        return Stop;
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!session || !carrier) {
        RD_LOG(Critical, boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): No session could be created") %
                             m_ConnectionId);
        return Stop;
    }
    if (m_Uri.clientId != 0)
        session->setClientID(m_Uri.clientId);
    const HttpReadState next = AfterGETAnswer();
    carrier->NextGETPacketNumber();
    return next;
}

bool CHttpConnection::NewHttpSession(bool fast)
{
    const std::shared_ptr<IConnection> self = shared_from_this();
    if (const std::shared_ptr<RemoteSession> previous = GetRemoteSession(); previous && previous->GetCurrentSessionID()) {
        RD_LOG(Verbose, boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): New HttpSession on existing "
                                       L"Http-Connection. RemoteSessionID %2%") %
                            m_ConnectionId % previous->GetCurrentSessionID());
        LeaveSessionForNewOne(previous);
    }
    if (!MayOpenSession()) {
        SendHttpResponseInternal({}, Content_None, true, {}, Status_BadRequest, {});
        return false;
    }
    const std::shared_ptr<RemoteSession> session = RemoteSession::CreateIncoming(self, m_Factories);
    if (!session)
        return true;
    m_UnidentifiedSessions.push_back(session);
    setRemoteSessionInternal(session->GetCarrierByIndex(1));
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!carrier)
        return true;
    // The session remembers who opened it: later requests naming it must come from there.
    SetRemoteIp(m_RemoteIp);
    const uint32_t sessionId = session->GetSessionID();
    if (m_Uri.packetNumber > HttpCarrier::kInitialPacketNumber + 1) {
        RD_LOG(Verbose, L"CHttpConnection::NewHttpSession(): New session with higher packetid. PacketID=" +
                            std::to_wstring(m_Uri.packetNumber));
        carrier->SetLastGETPacketNumber(m_Uri.packetNumber - 1);
    }
    std::string body(reinterpret_cast<const char*>(kNewSessionMagic), sizeof kNewSessionMagic);
    if (fast) {
        body += kFastMarker;
        carrier->SetHttpFastState(HttpCarrier::HttpFast_HandshakePending);
        m_GETRequestWaitingForData = true;
    }
    body += std::to_string(sessionId);
    SendHttpResponseInternal(body, Content_OctetStream, false, {}, Status_OK, {});
    return true;
}

void CHttpConnection::LeaveSessionForNewOne(const std::shared_ptr<RemoteSession>& previous)
{
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (carrier)
        carrier->ConnectionRemoved(shared_from_this());
    setRemoteSessionInternal(nullptr);
    // A peer that starts over before it ever came back to the session or identified itself over
    // it has given it up; waiting for a connection would let one connection hold any number.
    if (!carrier || carrier->IsClaimed() || previous->IsPartnerIdentified() || carrier->GetConnectionCount() != 0)
        return;
    RD_LOG(Verbose, boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): RemoteSessionID %2% ends, its peer never "
                                   L"came back to it") %
                        m_ConnectionId % previous->GetCurrentSessionID());
    std::erase_if(m_UnidentifiedSessions, [&previous](const std::weak_ptr<RemoteSession>& held) {
        return held.lock() == previous;
    });
    // Out of the register at once: no request finds it, nor does the count of its address, while
    // its end runs on its strand.
    RemoteSessionManager::RemoveRemoteSession(previous);
    carrier->EndCarrier(true, nullptr);
}

bool CHttpConnection::MayOpenSession()
{
    std::erase_if(m_UnidentifiedSessions, [](const std::weak_ptr<RemoteSession>& held) {
        const std::shared_ptr<RemoteSession> session = held.lock();
        return !session || session->IsEnded() || session->IsPartnerIdentified();
    });
    const uint32_t fromAddress = RemoteSessionManager::CountUnidentifiedFrom(m_RemoteIp, Carrier::Type_Http);
    const uint32_t waiting = RemoteSessionManager::CountWaitingFrom(m_RemoteIp, Carrier::Type_Http);
    if (m_UnidentifiedSessions.size() < kMaxUnidentifiedSessionsPerConnection &&
        fromAddress < kMaxUnidentifiedSessionsPerAddress && waiting < kMaxWaitingSessionsPerAddress)
        return true;
    RD_LOG(Critical, boost::wformat(L"CHttpConnection[%1%]::NewHttpSession(): New session refused. RemoteIP: %2% "
                                    L"Unidentified sessions: %3% of this connection, %4% of the address; sessions "
                                    L"without a connection: %5% of the address") %
                         m_ConnectionId % rdhelper::IPv4ToString(m_RemoteIp) % m_UnidentifiedSessions.size() %
                         fromAddress % waiting);
    return false;
}

bool CHttpConnection::IsAdmitted(const std::shared_ptr<RemoteSession>& session,
                                 const std::shared_ptr<HttpCarrier>& carrier) const
{
    return m_RemoteIp == carrier->GetRemoteIp() && (m_Uri.clientId == 0 || m_Uri.clientId == session->GetClientID());
}

bool CHttpConnection::CheckRemoteSession()
{
    const std::shared_ptr<RemoteSession> current = GetRemoteSession();
    if (current && current->GetCurrentSessionID() == m_Uri.sessionId) {
        if (const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier())
            carrier->MarkClaimed();
        return true;
    }
    const std::shared_ptr<RemoteSession> found = RemoteSessionManager::FindBySessionID(m_Uri.sessionId);
    const std::shared_ptr<Carrier> first = found ? found->GetCarrierByIndex(1) : nullptr;
    const auto carrier = first && first->GetType() == Carrier::Type_Http ? std::dynamic_pointer_cast<HttpCarrier>(first)
                                                                          : nullptr;
    if (!carrier) {
        RD_LOG(Info, L"CHttpConnection::CheckRemoteSession(): SessionID not found. SessionID=" +
                         std::to_wstring(m_Uri.sessionId));
        return false;
    }
    // Session IDs are easy to guess: only the peer that opened the session may join it.
    if (!IsAdmitted(found, carrier)) {
        RD_LOG(Critical, boost::wformat(L"CHttpConnection[%1%]::CheckRemoteSession(): Request for SessionID %2% "
                                        L"refused. RemoteIP: %3% ClientID: %4%") %
                             m_ConnectionId % m_Uri.sessionId % rdhelper::IPv4ToString(m_RemoteIp) % m_Uri.clientId);
        return false;
    }
    const std::shared_ptr<IConnection> self = shared_from_this();
    if (const std::shared_ptr<Carrier> previous = GetCarrier())
        previous->ConnectionRemoved(self);
    if (current && current->GetCurrentSessionID() != 0)
        RD_LOG(Verbose, L"CHttpConnection::CheckRemoteSession(): Same TCP-Connection is used for multiple sessions");
    setRemoteSessionInternal(carrier);
    carrier->AddConnection(self, found->GetSizeByType());
    carrier->MarkClaimed();
    return GetCarrier() != nullptr;
}

CHttpConnection::HttpReadState CHttpConnection::ProcessGetURI()
{
    if (!CheckRemoteSession()) {
        SendHttpResponseInternal(UnknownSessionBody(), Content_Html, true, {}, Status_BadRequest, {});
        return Stop;
    }
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const uint32_t sessionId = session ? session->GetCurrentSessionID() : 0;
    const uint32_t packet = m_Uri.packetNumber;
    if (!m_Uri.uploadData.empty()) {
        SendHttpResponseInternal({}, Content_OctetStream, false, {}, Status_OK, {});
        const uint32_t last = carrier->GetLastPOSTPacketNumber();
        if (last < packet) {
            if (packet != last + 1)
                RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessGetURI(): Skipped POST-Packets (GET instead "
                                               L"POST). Last received POST-packet: %1%. Current received GET-packet %2% ") %
                                    last % packet);
            carrier->SetLastPOSTPacketNumber(packet);
            carrier->SetLastPOSTBytesReceived(uint32_t(m_Uri.uploadData.size()));
            m_DiscardCount = 0;
            carrier->ReceiveData(CmdBufferImpl::CopyOf(reinterpret_cast<const uint8_t*>(m_Uri.uploadData.data()),
                                                       m_Uri.uploadData.size()));
        } else {
            RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessGetURI(): Packet-Id for GetInsteadPost does not "
                                           L"match. PacketID=%1% LastReceivedPOSTpacketID=%2% SessionID=%3%") %
                                packet % last % sessionId);
        }
        return m_Close ? Stop : NextRequest;
    }
    const uint32_t last = carrier->GetLastGETPacketNumber();
    if (last < packet) {
        if (packet != last + 1)
            RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessGetURI(): Skipped GET-Packets. Last received "
                                           L"GET-packet %1%. Current received GET-packet %2% ") %
                                last % packet);
        m_GETRequestWaitingForData = true;
        carrier->SetLastGETPacketNumber(packet);
        return SendWaitingData;
    }
    if (packet == last) {
        RD_LOG(Verbose, L"CHttpConnection::ProcessGetURI(): ReRequested Last GET-Packet. PacketID " +
                            std::to_wstring(packet));
        m_GETRequestWaitingForData = true;
        return ResendLastData;
    }
    RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessGetURI(): Old packet-id requested. Packet-ID=%1%, last "
                                   L"sent packet-id=%2%, SessionID=%3%, ConnectionID=%4% ") %
                        packet % last % sessionId % m_ConnectionId);
    std::vector<uint8_t> beep;
    rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP).WriteV1ToBuffer(beep);
    SendHttpResponseInternal(std::string(beep.begin(), beep.end()), Content_OctetStream, false, {}, Status_OK, {});
    return m_Close ? Stop : NextRequest;
}

CHttpConnection::HttpReadState CHttpConnection::ProcessPostURI()
{
    if (!CheckRemoteSession())
        return m_ContentLength == kHttpFastContentLength ? Stop : SkipBodyUnknownSession;
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const uint32_t sessionId = session ? session->GetCurrentSessionID() : 0;
    const uint32_t last = carrier->GetLastPOSTPacketNumber();
    const uint32_t packet = m_Uri.packetNumber;
    if (packet == last) {
        RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessPostURI(): Received old POST-packet again. "
                                       L"Packet-ID=%1% SessionID=%2% ConnectionID=%3% ") %
                            packet % sessionId % m_ConnectionId);
        m_DiscardCount = carrier->GetLastPOSTBytesReceived();
    } else if (packet > last) {
        if (packet > last + 1)
            RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessPostURI(): Skipped POST-packets. Current "
                                           L"packetNo=%1% LastReceivedPacket=%2% SessionID=%3% ConnectionID=%4%") %
                                packet % last % sessionId % m_ConnectionId);
        carrier->SetLastPOSTPacketNumber(packet);
        carrier->SetLastPOSTBytesReceived(0);
        m_DiscardCount = 0;
    } else {
        RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessPostURI(): Drop POST-packet. Current packetNo=%1% "
                                       L"LastReceivedPacket=%2% SessionID=%3% ConnectionID=%4% ") %
                            packet % last % sessionId % m_ConnectionId);
        carrier->SetLastPOSTBytesReceived(0);
        m_DiscardCount = m_ContentLength;
    }
    return PostData;
}

CHttpConnection::HttpReadState CHttpConnection::ProcessPostData(ICmdBuffer*& in)
{
    ICmdBuffer& buffer = *in;
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!carrier) {
        RD_LOG(Verbose, L"CHttpConnection::ProcessPostData(): m_ParentCarrier is NULL");
        return Stop;
    }
    const int32_t fastState = carrier->GetHttpFastState();
    if (fastState == HttpCarrier::HttpFast_HandshakePending || fastState == HttpCarrier::HttpFast_HandshakeTimedOut)
        return FastHandshake;
    if (m_DiscardCount > 0) {
        const uint32_t dropped = uint32_t(std::min<std::size_t>(buffer.Size(), m_DiscardCount));
        buffer.Consume(dropped);
        m_DiscardCount -= dropped;
        m_ContentLength -= std::min(m_ContentLength, dropped);
        if (rdhelper::GetLogLevel() <= Verbose) {
            const std::shared_ptr<RemoteSession> session = GetRemoteSession();
            RD_LOG(Verbose, boost::wformat(L"CHttpConnection::ProcessPostData(): Throwing away %1% bytes of data from "
                                           L"POST-Request with packet-ID %2% and sessionID %3% connection-ID %4%.") %
                                dropped % m_Uri.packetNumber % (session ? session->GetCurrentSessionID() : 0) %
                                m_ConnectionId);
        }
    }
    const uint32_t taken = uint32_t(std::min<std::size_t>(buffer.Size(), m_ContentLength));
    carrier->AddLastPOSTBytesReceived(taken);
    m_ContentLength -= taken;
    std::shared_ptr<ICmdBuffer> whole;
    if (taken >= kHandOverMinimum && taken == buffer.Size() && &buffer == &GetReceiveBuffer())
        whole = TakeReceiveBuffer();
    if (whole) {
        in = &GetReceiveBuffer();
        carrier->ReceiveData(whole);
    } else {
        carrier->ReceiveData(CmdBufferImpl::CopyOf(buffer.Data(), taken));
        buffer.Consume(taken);
    }
    if (m_ContentLength > 0)
        return PostData;
    SendHttpResponseInternal({}, Content_OctetStream, false, {}, Status_OK, {});
    return m_Close ? Stop : NextRequest;
}

CHttpConnection::HttpReadState CHttpConnection::ReadHttpFastHandshake(ICmdBuffer& buffer)
{
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!carrier)
        return Stop;
    while (m_HandshakeCount < kHttpFastProbeLength && buffer.Size() > 0) {
        const uint8_t byte = buffer.Data()[0];
        buffer.Consume(1);
        if (m_ContentLength > 0)
            --m_ContentLength;
        if (carrier->GetHttpFastState() == HttpCarrier::HttpFast_HandshakePending) {
            const uint32_t i = m_HandshakeCount;
            m_HandshakeBytes[i] = byte;
            const uint8_t echo = byte == uint8_t(kHttpFastProbe[i]) ? byte : uint8_t('0');
            carrier->AppendToGETSendBuffer(&echo, 1, {});
        }
        ++m_HandshakeCount;
    }
    if (m_HandshakeCount < kHttpFastProbeLength)
        return FastHandshake;
    SendHttpResponseInternal({}, Content_OctetStream, false, {}, Status_OK, {});
    const bool matched = std::memcmp(m_HandshakeBytes, kHttpFastProbe, kHttpFastProbeLength) == 0;
    carrier->SetHttpFastState(matched ? HttpCarrier::HttpFast_On : HttpCarrier::HttpFast_Failed);
    // A later session's handshake over this connection reads its own three bytes.
    m_HandshakeCount = 0;
    std::fill(std::begin(m_HandshakeBytes), std::end(m_HandshakeBytes), uint8_t('0'));
    return NewRequest;
}

void CHttpConnection::SendWaitingGETData(bool immediate)
{
    m_Strand.Post([self = SharedAs<CHttpConnection>(), immediate] { self->SendWaitingGETDataInternal(immediate); });
}

void CHttpConnection::SendWaitingGETDataInternal(bool immediate)
{
    if (!m_GETRequestWaitingForData) {
        RD_LOG(Verbose, L"CHttpConnection::SendWaitingGETDataInternal(): m_GETRequestWaitingForData is false");
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!session || !carrier) {
        RD_LOG(Error, L"CHttpConnection::SendWaitingGETDataInternal(): m_ParentRemoteSession or m_ParentCarrier is NULL");
        return;
    }
    const bool fastOn = carrier->GetHttpFastState() == HttpCarrier::HttpFast_On;
    const std::size_t limit = m_AnswerOpen ? m_ContentLength : fastOn ? kHttpFastContentLength : kNormalGETLimit;
    CmdStreamBuffer bytes;
    CompletionHandlers callbacks;
    if (carrier->TakeFromGETSendBuffer(bytes, limit, callbacks) == 0) {
        IConnection::CallCompletionHandlers(callbacks, {});
        return;
    }
    HeaderPairs extra;
    if (immediate && bytes.Size() > kMeasureThreshold && !fastOn)
        extra.emplace_back("X-Measure", "1");
    SendHttpResponseInternal(std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size()), Content_OctetStream,
                             false, std::move(callbacks), Status_OK, extra);
    carrier->StoreLastGETResponse(bytes.Data(), bytes.Size());
    if (!m_AnswerOpen)
        m_GETRequestWaitingForData = false;
}

void CHttpConnection::ResendWaitingGETData()
{
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!m_GETRequestWaitingForData || !carrier) {
        RD_LOG(Error, L"CHttpConnection::ResendWaitingGETData(): No GET-request waiting for data");
        return;
    }
    const std::shared_ptr<CmdStreamBuffer> last = carrier->CopyLastGETResponse();
    SendHttpResponseInternal(std::string(reinterpret_cast<const char*>(last->Data()), last->Size()), Content_OctetStream,
                             false, {}, Status_OK, {});
    if (!m_AnswerOpen)
        m_GETRequestWaitingForData = false;
}

void CHttpConnection::SendHttpResponse(std::string body, ContentType contentType, bool forceClose,
                                       CompletionHandlers callbacks, HttpStatus status, HeaderPairs extraHeaders)
{
    m_Strand.Dispatch([self = SharedAs<CHttpConnection>(), body = std::move(body), contentType, forceClose,
                       callbacks = std::move(callbacks), status, extraHeaders = std::move(extraHeaders)]() mutable {
        self->SendHttpResponseInternal(body, contentType, forceClose, std::move(callbacks), status, extraHeaders);
    });
}

void CHttpConnection::SendHttpResponseInternal(const std::string& body, ContentType contentType, bool forceClose,
                                               CompletionHandlers callbacks, HttpStatus status,
                                               const HeaderPairs& extraHeaders)
{
    std::string answer;
    if (m_AnswerOpen) {
        const std::size_t count = std::min<std::size_t>(m_ContentLength, body.size());
        answer.assign(body, 0, count);
        m_ContentLength -= uint32_t(count);
    } else {
        uint32_t length = uint32_t(body.size());
        if (m_RequestMethod == Method_GET) {
            if (const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier()) {
                if (carrier->GetHttpFastState() == HttpCarrier::HttpFast_On)
                    length = kHttpFastContentLength;
                else if (carrier->GetHttpFastState() == HttpCarrier::HttpFast_HandshakePending)
                    length = sizeof kNewSessionMagic + sizeof kFastMarker - 1 + 8 + kHttpFastProbeLength;
            }
        }
        answer = BuildResponseHead(m_RequestHead.versionMinor == 1, status, contentType, extraHeaders,
                                   forceClose || m_Close, m_RequestHead.versionMinor == 0 && m_KeepAlive, length);
        const std::size_t count = std::min<std::size_t>(length, body.size());
        answer.append(body, 0, count);
        m_ContentLength = length - uint32_t(count);
    }
    m_AnswerOpen = m_ContentLength > 0;
    if (!answer.empty() || !callbacks.empty())
        IConnection::SendDataAsio(CmdBufferImpl::CopyOf(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()),
                                  std::move(callbacks));
    if (forceClose)
        StopInternal();
}

void CHttpConnection::HoldReadingUntilWritten()
{
    // The marker's handler runs once everything queued before it is written. A read started
    // meanwhile goes on with the buffer itself.
    IConnection::SendDataAsio(nullptr, {[self = SharedAs<CHttpConnection>()](const boost::system::error_code& error) {
        if (!error && !self->m_Reading)
            self->ProcessReceivedData(self->GetReceiveBuffer());
    }});
}

void CHttpConnection::StopRequest()
{
    StopInternal();
    m_Uri.uploadData.clear();
    m_Close = false;
    m_KeepAlive = false;
}

std::chrono::seconds CHttpConnection::GetIdleTimeout(const std::shared_ptr<RemoteSession>& session,
                                                     const std::shared_ptr<HttpCarrier>& carrier) const
{
    if (m_Sending)
        return kTimeoutWriting;
    if (!session || !carrier)
        return kTimeoutDetached;
    if (session->GetSessionType() == RemoteSession::SessionType_RoutingSession) {
        if (m_GETRequestWaitingForData)
            return kTimeoutRoutingGETOpen;
        if (m_RequestMethod != Method_POST)
            return kTimeoutRoutingNotPOST;
        return carrier->GetHttpFastState() == HttpCarrier::HttpFast_On ? kTimeoutRoutingFastPOST : kTimeoutRoutingPOST;
    }
    return m_GETRequestWaitingForData ? kTimeoutGETOpen : kTimeoutIdle;
}

void CHttpConnection::ResetTimeout()
{
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (session && carrier && carrier->GetHttpFastState() == HttpCarrier::HttpFast_HandshakePending) {
        // The idle wait, if one is pending, is cancelled here and its completion ignored.
        m_TimeoutDeadline.Disarm();
        auto self = SharedAs<CHttpConnection>();
        m_Timer.ExpiresAfter(m_HandshakeCount == 0 ? kHandshakeFirstByteTimeout : kHandshakeNextByteTimeout);
        m_Timer.AsyncWait([self](const boost::system::error_code& error) {
            self->m_Strand.Dispatch([self, error] { self->HandleHttpFastHandshakeTimeOut(error); });
        });
        return;
    }
    m_TimeoutDuration = GetIdleTimeout(session, carrier);
    if (m_TimeoutDeadline.MoveTo(rdhelper::CDeadlineTimer::Clock::now() + m_TimeoutDuration) || m_Closing)
        ArmTimeout();
}

void CHttpConnection::ArmTimeout()
{
    const uint64_t generation = m_TimeoutDeadline.Arm();
    m_Timer.AsyncWait([self = SharedAs<CHttpConnection>(), generation](const boost::system::error_code& error) {
        self->m_Strand.Dispatch([self, error, generation] { self->HandleTimeoutWait(error, generation); });
    });
}

void CHttpConnection::HandleTimeoutWait(const boost::system::error_code& error, uint64_t generation)
{
    // A wait replaced by a later arming (or by the handshake's) was cancelled: nothing to do.
    switch (m_TimeoutDeadline.Completed(generation, error)) {
    case rdhelper::MovingDeadline::Outcome::Stale:
        return;
    case rdhelper::MovingDeadline::Outcome::WaitAgain:
        ArmTimeout();
        return;
    case rdhelper::MovingDeadline::Outcome::Expired:
        HandleTimeOut(error, m_TimeoutDuration);
        return;
    }
}

void CHttpConnection::HandleTimeOut(const boost::system::error_code& error, std::chrono::seconds duration)
{
    if (error)
        return;
    if (!GetSocket().socket.is_open()) {
        RD_LOG(Warning, L"CHttpConnection::HandleTimeOut(): socket is already closed");
        CloseInternal(false);
        return;
    }
    const std::shared_ptr<RemoteSession> session = GetRemoteSession();
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (!session || !carrier) {
        RD_LOG(Info, L"CHttpConnection::HandleTimeOut(): m_RemoteSession or m_ParentCarrier is NULL");
        CloseInternal(false);
        return;
    }
    if (m_Sending) {
        // Each write that moves bytes re-arms the time-out; a write that has moved none over a
        // whole further time-out has a peer that stopped reading.
        if (m_StalledWriteMark == m_BytesSent.load()) {
            RD_LOG(Info, boost::wformat(L"CHttpConnection[%1%]::HandleTimeOut(): Nothing could be written for %2%s. "
                                        L"Close Connection.") %
                             m_ConnectionId % kTimeoutWriting.count());
            CloseInternal(false);
            return;
        }
        m_StalledWriteMark = m_BytesSent.load();
        ResetTimeout();
        return;
    }
    if (carrier->IsEndSessionSent()) {
        RD_LOG(Warning, boost::wformat(L"CHttpConnection[%1%]::HandleTimeOut(): TimeOut (%2%s) reached and EndSession "
                                       L"was already sent. Close Connection.") %
                            m_ConnectionId % duration.count());
        StopInternal();
        return;
    }
    if (m_GETRequestWaitingForData) {
        carrier->SendCmd(rdhelper::CCommand(rdhelper::CMD_KEEPALIVEBEEP), {}, {});
        ResetTimeout();
        return;
    }
    if (m_RequestMethod != Method_POST)
        RD_LOG(Info, boost::wformat(L"CHttpConnection::HandleTimeOut(): Request timed out from ClientID %1% with "
                                    L"timeout %2%") %
                         m_Uri.clientId % duration.count());
    else
        RD_LOG(Info, boost::wformat(L"CHttpConnection::HandleTimeOut(): %1% POST-Request timed out from ClientID %2% "
                                    L"timed out with timeout %3%") %
                         (carrier->GetHttpFastState() == HttpCarrier::HttpFast_On ? L"HttpFast " : L"") %
                         m_Uri.clientId % duration.count());
    StopInternal();
}

void CHttpConnection::HandleHttpFastHandshakeTimeOut(const boost::system::error_code& error)
{
    if (error || m_Closing)
        return;
    const std::shared_ptr<HttpCarrier> carrier = GetHttpCarrier();
    if (carrier && carrier->GetHttpFastState() == HttpCarrier::HttpFast_HandshakePending) {
        if (m_ContentLength > kHttpFastProbeLength) {
            RD_LOG(Critical, L"CHttpConnection::HandleHttpFastHandshakeTimeOut(): m_ContentLength too long");
        } else {
            const std::string zeros(m_ContentLength, '0');
            carrier->AppendToGETSendBuffer(reinterpret_cast<const uint8_t*>(zeros.data()), zeros.size(), {});
            carrier->SetHttpFastState(HttpCarrier::HttpFast_HandshakeTimedOut);
        }
    }
    ResetTimeout();
}

} // namespace rdasiolib
