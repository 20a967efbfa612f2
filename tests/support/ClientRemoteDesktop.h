// A client session's remote desktop drawing into a panel without a view, for tests and benchmarks that
// decode what a partner sends: the session knows the partner from its Info and sends the
// replies on the given socket (none: they are built and dropped).
#pragma once

#include "core/BCommand.h"
#include "core/ParticipantIdentifier.h"
#include "gui/client/CClient.h"
#include "gui/client/CRemoteDesktop.h"
#include "gui/client/ClientTabRemoteDesktopLink.h"
#include "screen/CBitmapBuffer.h"
#include "session/CConnectParam.h"
#include "session/CPseudoSocket.h"
#include "ui/remote/CRemoteDesktopPanelView.h"

#include <memory>

namespace rdtest {

struct ClientRemoteDesktop {
    ClientRemoteDesktop(std::shared_ptr<rdshared::CPseudoSocket> socket, const rdhelper::ParticipantIdentifier& partner,
                        uint32_t streamId = 3)
    {
        auto params = std::make_shared<rdshared::CConnectParam>();
        params->SessionID = socket ? socket->GetSessionID() : 0;
        params->SetConnectionMode(rdshared::CConnectParam::ModeRemoteControl);
        client = rdgui::CClient::Create(params);
        if (socket)
            client->AttachSocket(std::move(socket), false);
        auto info = std::make_shared<rdhelper::BCommand>(rdgui::CClient::kTypeInfo, rdhelper::BCommand::ClassSession);
        info->SetParticipantId(partner);
        client->Received_Info(info);
        desktop = rdgui::CRemoteDesktop::Create(streamId, partner, client);
        link = rdgui::ClientTabRemoteDesktopLink::Factory(desktop, false);
        link->SetPanel(panel);
    }

    // The bitmap the updates decode into; empty before the display parameters.
    std::shared_ptr<rdshared::CBitmapBuffer> Bitmap() const { return panel->GetBackBuffer(); }

    std::shared_ptr<rdgui::CClient> client;
    std::shared_ptr<rdgui::CRemoteDesktopPanelView> panel = rdgui::CRemoteDesktopPanelView::Create({}, nullptr);
    std::shared_ptr<rdgui::CRemoteDesktop> desktop;
    std::shared_ptr<rdgui::ClientTabRemoteDesktopLink> link;
};

} // namespace rdtest
