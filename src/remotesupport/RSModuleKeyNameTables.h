// The key names of the values, options and operations of each remote-support module family
// (device monitoring, apps, processes, system log, Wi-Fi, mail and Exchange configurations, and
// the Clipboard and Screen options). Vocabulary only: this side creates no module of these
// families, so nothing here looks them up. Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace rdremotesupport {

class RSModuleKeyNameTables {
public:
    using Table = std::map<uint32_t, std::wstring>;

    static const Table& Monitoring();
    static const Table& Apps();
    static const Table& Processes();
    static const Table& SystemLog();
    static const Table& WifiConfiguration();
    static const Table& MailConfiguration();
    static const Table& ExchangeConfiguration();
    static const Table& Clipboard();
    static const Table& Screen();
};

} // namespace rdremotesupport
