// The least incoming GUI session with full access: what the tests and fuzz targets of the GUI
// session base's partner commands and handlers derive from.
#pragma once

#include "core/BCommand.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "session/RCAccessControl.h"

#include <memory>
#include <string>

namespace rdtest {

class IncomingGuiSession : public rdgui::CServerClientBaseGUI {
public:
    using CServerClientBaseGUI::CServerClientBaseGUI;
    int GetSessionSide() override { return 1; }
    rdclientbase::RCAccessControl GetAccessControl() override
    {
        return rdclientbase::RCAccessControl(rdclientbase::RCAccessControl::FullAccess);
    }
    std::shared_ptr<rdgui::CSessionRecorder> GetRecorderForRecording(const std::wstring&) override { return {}; }
    void OnPartnerCommandHandled(const std::shared_ptr<rdhelper::BCommand>&) override {}
};

} // namespace rdtest
