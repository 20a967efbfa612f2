#include "network/IncomingConnectionLog.h"

#include "core/Logging.h"
#include "core/TextConversion.h"
#include "network/NetworkSingletons.h"
#include "session/ClientSettingsKeys.h"
#include "session/HelperFuncs.h"
#include "settings/ISettings.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdio>
#include <mutex>

namespace rdnetwork {

namespace {

std::mutex& LogFileLock()
{
    static std::mutex lock;
    return lock;
}

bool LoggingEnabled()
{
    const auto settings = MachineSettingsInstance.Get();
    if (!settings)
        return false;
    const wchar_t* key = rdclientbase::ClientSettingsKeys::kLogIncomingConnections;
    return !settings->HasProperty(key) || settings->GetBool(key);
}

} // namespace

std::wstring IncomingConnectionModeName(uint32_t connectionMode)
{
    switch (connectionMode) {
    case 1:
    case 10:
        return L"RemoteControl";
    case 5:
        return L"Filetransfer";
    case 6:
        return L"VPN";
    case 7:
        return {};
    case 9:
        return L"Meeting";
    default:
        return L"Unknown";
    }
}

std::wstring IncomingConnectionTimeText(const boost::posix_time::ptime& time)
{
    if (time.is_special())
        return {};
    const auto date = time.date();
    const auto clock = time.time_of_day();
    wchar_t text[32];
    std::swprintf(text, sizeof text / sizeof text[0], L"%02u-%02u-%04u %02ld:%02ld:%02ld", unsigned(date.day()),
                  unsigned(date.month()), unsigned(date.year()), long(clock.hours()), long(clock.minutes()),
                  long(clock.seconds()));
    return text;
}

std::wstring IncomingConnectionEntry(const std::wstring& partnerId, const std::wstring& partnerName,
                                     const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                     const std::wstring& localUser, uint32_t connectionMode,
                                     const std::wstring& partnerText1, const std::wstring& partnerText2)
{
    const std::wstring fields[] = {partnerId,
                                   partnerName,
                                   IncomingConnectionTimeText(start),
                                   IncomingConnectionTimeText(end),
                                   localUser,
                                   IncomingConnectionModeName(connectionMode),
                                   partnerText1,
                                   partnerText2};
    std::wstring entry;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        if (i != 0)
            entry += L'\t';
        entry += rdclientbase::HelperFuncs::LogField(fields[i], kMaxIncomingConnectionFieldLength);
    }
    return entry;
}

void WriteIncomingConnectionEntry(const std::wstring& directory, const std::wstring& partnerId,
                                  const std::wstring& partnerName, const boost::posix_time::ptime& start,
                                  const boost::posix_time::ptime& end, const std::wstring& localUser,
                                  uint32_t connectionMode, const std::wstring& partnerText1,
                                  const std::wstring& partnerText2)
{
    try {
        if (!LoggingEnabled())
            return;
        const std::wstring entry = IncomingConnectionEntry(partnerId, partnerName, start, end, localUser,
                                                           connectionMode, partnerText1, partnerText2);
        rdclientbase::HelperFuncs::AppendLine(LogFileLock(), directory, kIncomingConnectionLogName, entry);
    } catch (const std::exception& e) {
        rdhelper::LogException(L"HelperFuncs::WriteToFile()", e);
    }
}

} // namespace rdnetwork
