// The program's own client ID per server, process-wide: the network start-up stores the ID from
// the settings, the keep-alive client the IDs the servers assign; the log header and the server
// requests read the ID for the default server with an empty address.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace rdhelper {

class ISettings;

// An empty address, or any address while custom servers are off, sets the default ID; with custom
// servers on, only the configured gateway's host does. The per-host entry (port stripped) is set
// in every case. The settings are read only for a non-empty address and may be null.
void SetClientIdForServer(const std::shared_ptr<ISettings>& settings, int32_t id, const std::wstring& address);
// The default ID for an empty address or while custom servers are off; else the entry of the
// address's host, 0 when none was stored.
int32_t GetClientIdForServer(const std::shared_ptr<ISettings>& settings, const std::wstring& address);

} // namespace rdhelper
