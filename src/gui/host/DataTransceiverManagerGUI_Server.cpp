#include "gui/host/DataTransceiverManagerGUI_Server.h"

#include "data/DataTransceiverClassicalFileTransfer.h"
#include "gui/host/FileTransferServerLog.h"

namespace rdgui {

namespace {
// The second kind asked for by HasAnyActiveTransfers; never active on the incoming side.
constexpr int32_t kTransferKindOther = 3;
} // namespace

DataTransceiverManagerGUI_Server::~DataTransceiverManagerGUI_Server() = default;

bool DataTransceiverManagerGUI_Server::HasActiveTransfers(int32_t kind, int32_t)
{
    if (kind != kTransferKindClassic)
        return false;
    const auto transfer = GetClassicalFileTransfer();
    return transfer && transfer->HasActiveServerInstance();
}

bool DataTransceiverManagerGUI_Server::HasAnyActiveTransfers(int32_t flags)
{
    return HasActiveTransfers(kTransferKindClassic, flags) || HasActiveTransfers(kTransferKindOther, flags);
}

void DataTransceiverManagerGUI_Server::ResetTransfers()
{
    if (const auto transfer = GetClassicalFileTransfer())
        transfer->ClearServerInstances();
}

void DataTransceiverManagerGUI_Server::ClassicalFileTransferMade(
    rddatatransceiver::DataTransceiverClassicalFileTransfer& transfer)
{
    m_serverLog = std::make_shared<FileTransferServerLog>();
    transfer.SetServerStatusHandler(m_serverLog);
}

} // namespace rdgui
