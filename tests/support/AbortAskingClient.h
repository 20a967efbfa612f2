// A file transfer client for a progress dialog's tests: it has an active, shown window, and
// records every abort question (silent or not) and agrees to it.
#pragma once

#include "ui/files/CFileTransferWindowClientInterface.h"

#include <memory>
#include <vector>

namespace rdtest {

struct AbortAskingClient : rdgui::CFileTransferWindowClientInterface {
    bool InitiateSession(const rdhelper::ParticipantIdentifier&,
                         const std::shared_ptr<rdgui::DataTransceiverManagerGUI>&) override
    {
        return false;
    }
    bool IsActive() override { return true; }
    bool HasWindow() override { return true; }
    bool IsWindowVisible() override { return true; }
    void CloseWindow() override {}
    void ShowWindow() override {}
    bool ConfirmAbort(bool silent) override
    {
        asked.push_back(silent);
        return true;
    }
    std::vector<bool> asked;
};

} // namespace rdtest
