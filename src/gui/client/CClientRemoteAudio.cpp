// The client session's share of remote audio: the receiver of the controlled computer's sound,
// the commands and streams it is handed, and the switch the toolbar and the session start use.
#include "gui/client/CClient.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "gui/shell/CMessageLayer.h"
#include "gui/shell/LocalizedStrings.h"
#include "media/remoteaudio/CRemoteAudioReceiver.h"
#include "media/remoteaudio/RemoteAudioPipeline.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "session/DataStream.h"
#include "settings/UserSettings.h"
#include "settings/UserSettingsKeys.h"
#include "ui/kit/CMessageBoxImpl.h"

namespace rdgui {

namespace {

constexpr uint32_t kRemoteAudioSendClass = 136;
constexpr uint32_t kRemoteAudioDestination = 1;

// What the receiver asks of the session, held weakly so that the receiver never keeps the
// session alive.
class ClientRemoteAudioSession : public rdmultimedia::IRemoteAudioSession {
public:
    explicit ClientRemoteAudioSession(std::weak_ptr<CClient> client) : m_client(std::move(client)) {}

    rdhelper::ParticipantIdentifier GetRemoteAudioOwnParticipant() const override
    {
        const auto client = m_client.lock();
        return client ? client->GetMyParticipantIdentifier() : rdhelper::ParticipantIdentifier();
    }
    rdhelper::ParticipantIdentifier GetRemoteAudioPartner() const override
    {
        const auto client = m_client.lock();
        return client ? client->GetPartnerParticipant() : rdhelper::ParticipantIdentifier();
    }
    bool SendRemoteAudioCommand(rdhelper::BCommand& command, bool onlyWhenEnabled) override
    {
        const auto client = m_client.lock();
        const auto socket = client ? client->GetSocket() : nullptr;
        if (!socket || (onlyWhenEnabled && !socket->IsEnabled()))
            return false;
        return socket->Send(command, kRemoteAudioSendClass, kRemoteAudioDestination, {}, 0);
    }

private:
    const std::weak_ptr<CClient> m_client;
};

bool RemoteAudioSettingOn(const wchar_t* key)
{
    const auto settings = rdshared::UserSettingsInstance.Get();
    return settings && settings->GetBool(key);
}

} // namespace

bool CClient::HasRemoteAudioFeature() const
{
    const auto& params = GetConnectParam();
    return params && params->HasFeature(rdshared::CConnectParam::FeatureRemoteAudio);
}

void CClient::MakeRemoteAudioReceiver()
{
    m_remoteAudioEnabled.disconnect();
    if (!HasRemoteAudioFeature())
        return;
    m_remoteAudioSession = std::make_shared<ClientRemoteAudioSession>(weak_from_this());
    // The controlling side plays through the classic player (an empty pipeline configuration).
    m_remoteAudioReceiver = rdmultimedia::CRemoteAudioReceiver::Factory(
        m_remoteAudioSession, [](const rdmultimedia::AudioFormat& format, const std::shared_ptr<rdhelper::BCommand>& init) {
            return rdmultimedia::CreateRemoteAudioPlayer({}, format, init);
        });
    const std::weak_ptr<CClient> weak = weak_from_this();
    m_remoteAudioEnabled = m_remoteAudioReceiver->ConnectEnabledObserver([weak](bool enabled) {
        if (const auto self = weak.lock())
            self->m_remoteAudioActive.Set(enabled);
    });
}

std::shared_ptr<rdmultimedia::CRemoteAudioReceiver> CClient::GetRemoteAudioReceiver() const { return m_remoteAudioReceiver; }

void CClient::InitAudio()
{
    if (!m_remoteAudioReceiver)
        return;
    const uint32_t mode = GetConnectionMode();
    if (mode == rdshared::CConnectParam::ModeMeeting ||
        (mode == rdshared::CConnectParam::ModeRemoteControl &&
         RemoteAudioSettingOn(rdshared::UserSettingsKeys::MultiMedia_RemoteAudioReceiveEnabled))) {
        StartActivity(L"Initializing Audio", L"IDS_ACTIVITY_INITAUDIO", 2000);
        m_remoteAudioReceiver->Enable();
        FinishActivity(L"Initializing Audio");
    }
}

void CClient::ActivateRemoteAudio()
{
    if (HasRemoteAudioFeature()) {
        if (m_remoteAudioReceiver)
            m_remoteAudioReceiver->Enable();
        return;
    }
    CMessageBoxImpl impl(rdshared::TextKey(L"IDS_FEATURE_NOT_AVAILABLE"),
                         rdshared::TextKey(L"IDS_FEATURE_NOT_AVAILABLE_INFORMATION"), {1, 0, 0, 0});
    const std::shared_ptr<rdshared::IMessageBox> box = impl.GetBox();
    if (!box)
        return;
    box->SetAlternateButton(rdshared::TextKey(L"IDS_MORE_INFORMATION"), {});
    box->SetCancelButton(rdshared::IMessageBox::DefaultButton);
    // The address is opened as the table holds it, checked by the opener: escaping all of it
    // would turn its "://" into escapes.
    if (box->ShowModal() == rdshared::IMessageBox::AlternateButton)
        CMessageLayer::OpenUrl(GetLocalizedWString(L"IDS_FEATURE_NOT_AVAILABLE_LINK_RC"));
}

void CClient::StopRemoteAudio()
{
    if (m_remoteAudioReceiver)
        m_remoteAudioReceiver->Disable();
}

bool CClient::IsRemoteAudioActive() { return m_remoteAudioReceiver && m_remoteAudioReceiver->IsEnabled(); }

void CClient::ReceivedRemoteAudioCommand(const rdhelper::BCommand& command)
{
    if (!m_remoteAudioReceiver)
        return;
    if (command.GetType() == rdmultimedia::CRemoteAudioReceiver::kTypeInit)
        m_remoteAudioReceiver->ProcessInitCommand(command);
    else
        m_remoteAudioReceiver->ProcessDataCommand(command);
}

bool CClient::ForwardRemoteAudioStream(const rdhelper::DataStream& stream, bool registered)
{
    if (stream.type != rdhelper::BCommand::StreamType_RemoteAudio &&
        stream.type != rdhelper::BCommand::StreamType_RemoteAudioControl)
        return false;
    if (m_remoteAudioReceiver) {
        if (registered)
            m_remoteAudioReceiver->OnStreamRegistered(stream);
        else
            m_remoteAudioReceiver->OnStreamRemoved(stream);
    }
    return true;
}

} // namespace rdgui
