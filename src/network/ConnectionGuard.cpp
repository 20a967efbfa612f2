#include "network/ConnectionGuard.h"

#include "core/Logging.h"
#include "network/RDSessionInformation.h"
#include "network/SessionControl.h"

#include <utility>

namespace rdnetwork {

using Identifier = rdhelper::MeetingIdentifier;

namespace {

bool SameMeeting(const Identifier& a, const Identifier& b) { return a.GetNumber() == b.GetNumber(); }

std::wstring Text(const Identifier& identifier)
{
    return identifier.GetNumber() == 0 ? std::wstring(L"?") : identifier.ToString();
}

} // namespace

Identifier PlaceholderMeetingIdentifier() { return Identifier(std::wstring(Identifier::NewMeetingText)); }

ConnectionGuardToken::ConnectionGuardToken() : kind(kNone), identifier(PlaceholderMeetingIdentifier()) {}

ConnectionGuardToken::ConnectionGuardToken(uint32_t k, Identifier id) : kind(k), identifier(std::move(id)) {}

std::shared_ptr<CConnectionGuard> CConnectionGuard::GetInstance()
{
    // Never destroyed: a session that ends on a worker thread while the program exits still
    // releases its registrations here.
    static const auto* const instance = new std::shared_ptr<CConnectionGuard>(std::make_shared<CConnectionGuard>());
    return *instance;
}

bool CConnectionGuard::RegisterIncomingRemoteControl(uint32_t os, Token& token)
{
    std::lock_guard held(m_Lock);
    if (token.kind == Token::kIncomingRemoteControl)
        return true;
    if (const auto hosted = m_HostedMeetings.find(os); hosted != m_HostedMeetings.end() && hosted->second)
        return false;
    ReleaseOtherKind(os, token, Token::kIncomingRemoteControl);
    ++m_IncomingRemoteControl[os];
    LogState();
    token = Token(Token::kIncomingRemoteControl, PlaceholderMeetingIdentifier());
    return true;
}

void CConnectionGuard::UnregisterIncomingRemoteControl(uint32_t os)
{
    std::lock_guard held(m_Lock);
    uint32_t& count = m_IncomingRemoteControl[os];
    if (count != 0)
        --count;
    LogState();
}

void CConnectionGuard::MoveIncomingRemoteControl(uint32_t fromOs, uint32_t toOs, Token& token)
{
    std::lock_guard held(m_Lock);
    // Only what the token holds is given up: a session that never counted in the old OS session
    // must not take another session's count away there.
    Release(fromOs, token);
    RegisterIncomingRemoteControl(toOs, token);
}

uint32_t CConnectionGuard::GetIncomingRemoteControlCount(uint32_t os) const
{
    std::lock_guard held(m_Lock);
    const auto found = m_IncomingRemoteControl.find(os);
    return found == m_IncomingRemoteControl.end() ? 0 : found->second;
}

bool CConnectionGuard::HasIncomingRemoteControl(uint32_t os) const { return GetIncomingRemoteControlCount(os) != 0; }

bool CConnectionGuard::RegisterHostedMeeting(uint32_t os, Token& token, Identifier identifier)
{
    std::lock_guard held(m_Lock);
    if (token.kind == Token::kHostedMeeting)
        return true;
    if (GetIncomingRemoteControlCount(os) != 0)
        return false;
    if (const auto hosted = m_HostedMeetings.find(os); hosted != m_HostedMeetings.end() && hosted->second)
        return false;
    // A joined meeting or call of this session becomes the one it hosts.
    if (token.kind == Token::kJoinedMeeting || token.kind == Token::kJoinedVideoCall) {
        identifier = token.identifier;
        Release(os, token);
    }
    SetHostedMeeting(os, true, identifier);
    token = Token(Token::kHostedMeeting, identifier);
    return true;
}

void CConnectionGuard::SetHostedMeeting(uint32_t os, bool present, const Identifier& identifier)
{
    std::lock_guard held(m_Lock);
    std::optional<Identifier>& entry = m_HostedMeetings[os];
    if (present)
        entry = identifier;
    else
        entry.reset();
    LogState();
}

void CConnectionGuard::UpdateHostedMeeting(uint32_t os, const Identifier& identifier, const Token& token)
{
    std::lock_guard held(m_Lock);
    if (token.kind == Token::kHostedMeeting)
        SetHostedMeeting(os, true, identifier);
}

bool CConnectionGuard::RegisterJoinedMeeting(uint32_t os, const Identifier& identifier, Token& token)
{
    std::lock_guard held(m_Lock);
    if (IsJoinedMeeting(os, identifier) || IsHostedMeeting(os, identifier) || IsJoinedVideoCall(os, identifier))
        return false;
    ReleaseOtherKind(os, token, Token::kJoinedMeeting);
    AddJoinedMeeting(os, identifier);
    token = Token(Token::kJoinedMeeting, identifier);
    return true;
}

void CConnectionGuard::AddJoinedMeeting(uint32_t os, const Identifier& identifier)
{
    std::lock_guard held(m_Lock);
    m_JoinedMeetings[os].emplace(identifier.GetNumber(), identifier);
    LogState();
}

void CConnectionGuard::RemoveJoinedMeeting(uint32_t os, const Identifier& identifier)
{
    std::lock_guard held(m_Lock);
    const auto found = m_JoinedMeetings.find(os);
    if (found == m_JoinedMeetings.end())
        return;
    found->second.erase(identifier.GetNumber());
    if (found->second.empty())
        m_JoinedMeetings.erase(found);
    LogState();
}

bool CConnectionGuard::RegisterJoinedVideoCall(uint32_t os, const Identifier& identifier, Token& token)
{
    std::lock_guard held(m_Lock);
    if (const auto call = m_JoinedVideoCalls.find(os); call != m_JoinedVideoCalls.end() && call->second)
        return false;
    if (IsJoinedVideoCall(os, identifier) || IsJoinedMeeting(os, identifier) || IsHostedMeeting(os, identifier))
        return false;
    ReleaseOtherKind(os, token, Token::kJoinedVideoCall);
    SetJoinedVideoCall(os, identifier, token);
    return true;
}

void CConnectionGuard::SetJoinedVideoCall(uint32_t os, const Identifier& identifier, Token& token)
{
    std::lock_guard held(m_Lock);
    token = Token(Token::kJoinedVideoCall, identifier);
    m_JoinedVideoCalls[os] = identifier;
    LogState();
}

void CConnectionGuard::UpdateJoinedVideoCall(uint32_t os, const Identifier& identifier, Token& token)
{
    std::lock_guard held(m_Lock);
    if (const auto call = m_JoinedVideoCalls.find(os);
        call != m_JoinedVideoCalls.end() && call->second && call->second->GetNumber() == 0)
        call->second.reset();
    if (token.kind == Token::kJoinedVideoCall)
        SetJoinedVideoCall(os, identifier, token);
}

void CConnectionGuard::RemoveJoinedVideoCall(uint32_t os, const Identifier& identifier)
{
    std::lock_guard held(m_Lock);
    const auto call = m_JoinedVideoCalls.find(os);
    if (call == m_JoinedVideoCalls.end() || !call->second || !SameMeeting(*call->second, identifier))
        return;
    m_JoinedVideoCalls.erase(call);
    LogState();
}

bool CConnectionGuard::IsHostedMeeting(uint32_t os, const Identifier& identifier) const
{
    std::lock_guard held(m_Lock);
    const auto hosted = m_HostedMeetings.find(os);
    return hosted != m_HostedMeetings.end() && hosted->second && SameMeeting(*hosted->second, identifier);
}

bool CConnectionGuard::IsJoinedMeeting(uint32_t os, const Identifier& identifier) const
{
    std::lock_guard held(m_Lock);
    const auto joined = m_JoinedMeetings.find(os);
    return joined != m_JoinedMeetings.end() && joined->second.count(identifier.GetNumber()) != 0;
}

bool CConnectionGuard::IsJoinedVideoCall(uint32_t os, const Identifier& identifier) const
{
    std::lock_guard held(m_Lock);
    const auto call = m_JoinedVideoCalls.find(os);
    return call != m_JoinedVideoCalls.end() && call->second && SameMeeting(*call->second, identifier);
}

void CConnectionGuard::ConvertHostedToJoined(uint32_t os, Token& token)
{
    std::lock_guard held(m_Lock);
    if (token.kind != Token::kHostedMeeting)
        return;
    const auto hosted = m_HostedMeetings.find(os);
    if (hosted == m_HostedMeetings.end() || !hosted->second)
        return;
    const Identifier copy = *hosted->second;
    Release(os, token);
    RegisterJoinedMeeting(os, copy, token);
}

bool CConnectionGuard::ConvertJoinedToVideoCall(uint32_t os, const Identifier& identifier, Token& token)
{
    std::lock_guard held(m_Lock);
    if (token.kind == Token::kJoinedVideoCall)
        return true;
    const auto joined = m_JoinedMeetings.find(os);
    if (joined == m_JoinedMeetings.end() || joined->second.count(identifier.GetNumber()) == 0)
        return false;
    if (const auto call = m_JoinedVideoCalls.find(os); call != m_JoinedVideoCalls.end() && call->second)
        return false;
    // The entry stays even when its set is empty now.
    joined->second.erase(identifier.GetNumber());
    SetJoinedVideoCall(os, identifier, token);
    return true;
}

Identifier CConnectionGuard::GetJoinedVideoCallIdentifier(uint32_t os) const
{
    std::lock_guard held(m_Lock);
    const auto call = m_JoinedVideoCalls.find(os);
    return call != m_JoinedVideoCalls.end() && call->second ? *call->second : PlaceholderMeetingIdentifier();
}

void CConnectionGuard::Release(uint32_t os, Token& token)
{
    std::lock_guard held(m_Lock);
    switch (token.kind) {
    case Token::kIncomingRemoteControl: UnregisterIncomingRemoteControl(os); break;
    case Token::kHostedMeeting: SetHostedMeeting(os, false, PlaceholderMeetingIdentifier()); break;
    case Token::kJoinedMeeting: RemoveJoinedMeeting(os, token.identifier); break;
    case Token::kJoinedVideoCall: RemoveJoinedVideoCall(os, token.identifier); break;
    default: break;
    }
    token = Token();
}

ConnectionGuardToken CConnectionGuard::CopyToken(const Token& token) const
{
    std::lock_guard held(m_Lock);
    return token;
}

void CConnectionGuard::ReleaseOtherKind(uint32_t os, Token& token, uint32_t newKind)
{
    if (token.kind != Token::kNone && token.kind != newKind)
        Release(os, token);
}

std::vector<std::wstring> CConnectionGuard::StateLines() const
{
    std::lock_guard held(m_Lock);
    std::wstring hosted = L"ConnectionGuard: hosted meetings in sessions:";
    std::wstring videoCalls = L"ConnectionGuard: joined VC in sessions:";
    std::wstring joined = L"ConnectionGuard: joined meetings in sessions:";
    std::wstring incoming = L"ConnectionGuard: incoming remote control in sessions:";
    bool anyHosted = false, anyVideoCall = false, anyJoined = false, anyIncoming = false;
    for (const auto& [os, identifier] : m_HostedMeetings)
        if (identifier) {
            hosted += L" " + std::to_wstring(os) + L"(" + Text(*identifier) + L")";
            anyHosted = true;
        }
    for (const auto& [os, identifier] : m_JoinedVideoCalls)
        if (identifier) {
            videoCalls += L" " + std::to_wstring(os) + L"(" + Text(*identifier) + L")";
            anyVideoCall = true;
        }
    for (const auto& [os, meetings] : m_JoinedMeetings) {
        if (meetings.empty())
            continue;
        std::wstring items;
        for (const auto& [number, identifier] : meetings)
            items += (items.empty() ? L"" : L", ") + Text(identifier);
        joined += L" " + std::to_wstring(os) + L"(" + items + L")";
        anyJoined = true;
    }
    for (const auto& [os, count] : m_IncomingRemoteControl)
        if (count != 0) {
            incoming += L" " + std::to_wstring(os) + L"(" + std::to_wstring(count) + L")";
            anyIncoming = true;
        }
    std::vector<std::wstring> lines;
    if (anyHosted)
        lines.push_back(hosted);
    if (anyJoined)
        lines.push_back(joined);
    if (anyIncoming)
        lines.push_back(incoming);
    if (anyVideoCall)
        lines.push_back(videoCalls);
    if (lines.empty())
        lines.emplace_back(L"ConnectionGuard: no restrictions");
    return lines;
}

void CConnectionGuard::LogState() const
{
    std::lock_guard held(m_Lock);
    if (rdhelper::GetLogLevel() > rdhelper::LogLevel::Info)
        return;
    for (const std::wstring& line : StateLines())
        rdhelper::Log(line, rdhelper::LogLevel::Info);
}

LocalConnectionGuard::~LocalConnectionGuard() = default;

uint32_t LocalConnectionGuard::OS() const { return static_cast<uint32_t>(m_Session.OSSessionID); }

void LocalConnectionGuard::Shutdown()
{
    Log.Record("Shutdown");
    CConnectionGuard::GetInstance()->Release(OS(), m_Token);
}

void LocalConnectionGuard::Release()
{
    Log.Record("Release");
    CConnectionGuard::GetInstance()->Release(OS(), m_Token);
}

bool LocalConnectionGuard::TryIncomingRemoteControl()
{
    Log.Record("TryIncomingRemoteControl");
    return CConnectionGuard::GetInstance()->RegisterIncomingRemoteControl(OS(), m_Token);
}

bool LocalConnectionGuard::TryHostMeeting()
{
    Log.Record("TryHostMeeting");
    return CConnectionGuard::GetInstance()->RegisterHostedMeeting(OS(), m_Token, m_Session.MeetingBlock.Identifier);
}

void LocalConnectionGuard::UpdateHostedMeeting()
{
    Log.Record("UpdateHostedMeeting");
    CConnectionGuard::GetInstance()->UpdateHostedMeeting(OS(), m_Session.MeetingBlock.Identifier, m_Token);
}

bool LocalConnectionGuard::TryJoinMeeting()
{
    Log.Record("TryJoinMeeting");
    return CConnectionGuard::GetInstance()->RegisterJoinedMeeting(OS(), m_Session.MeetingBlock.Identifier, m_Token);
}

void LocalConnectionGuard::HostedToJoined()
{
    Log.Record("HostedToJoined");
    CConnectionGuard::GetInstance()->ConvertHostedToJoined(OS(), m_Token);
}

bool LocalConnectionGuard::TryJoinVideoCall()
{
    Log.Record("TryJoinVideoCall");
    return CConnectionGuard::GetInstance()->RegisterJoinedVideoCall(OS(), m_Session.MeetingBlock.Identifier, m_Token);
}

void LocalConnectionGuard::UpdateVideoCall()
{
    Log.Record("UpdateVideoCall");
    CConnectionGuard::GetInstance()->UpdateJoinedVideoCall(OS(), m_Session.MeetingBlock.Identifier, m_Token);
}

void LocalConnectionGuard::JoinedToVideoCall()
{
    Log.Record("JoinedToVideoCall");
    if (CConnectionGuard::GetInstance()->ConvertJoinedToVideoCall(OS(), m_Session.MeetingBlock.Identifier, m_Token))
        return;
    if (m_Session.MeetingInfoMember)
        m_Session.MeetingInfoMember->SendMeetingState(kMeetingStateVideoCallRefused);
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->EndSession(kReasonVideoCallRefused);
}

rdhelper::MeetingIdentifier LocalConnectionGuard::GetVideoCallIdentifier() const
{
    return CConnectionGuard::GetInstance()->GetJoinedVideoCallIdentifier(OS());
}

void LocalConnectionGuard::MoveToOSSession(int32_t osSession)
{
    Log.Record("MoveToOSSession");
    CConnectionGuard::GetInstance()->MoveIncomingRemoteControl(OS(), static_cast<uint32_t>(osSession), m_Token);
    if (m_Session.SessionControlMember)
        m_Session.SessionControlMember->MoveToOSSession(osSession);
}

ConnectionGuardToken LocalConnectionGuard::GetToken() const { return CConnectionGuard::GetInstance()->CopyToken(m_Token); }

} // namespace rdnetwork
