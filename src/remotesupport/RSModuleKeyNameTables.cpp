#include "remotesupport/RSModuleKeyNameTables.h"

namespace rdremotesupport {

// Each table is built on first use (thread-safe) and lives until the process exits.

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::Monitoring()
{
    // The thousands digit is the kind of device value: 1 processor, 2 battery, 3 memory, 4 Wi-Fi,
    // 5 storage, 6 Bluetooth.
    static const Table table = {
        {1001, L"MM_CPUUSAGE"},          {1002, L"MM_CPUFREQ"},
        {2001, L"MM_BATTERYLOAD"},       {2002, L"MM_BATTERYSTATE"},
        {2003, L"MM_BATTERYTEMPERATURE"}, {3001, L"MM_RAMUSAGE"},
        {4001, L"MM_WLANENABLED"},       {4002, L"MM_WLANIP"},
        {4003, L"MM_WLANSSID"},          {4004, L"MM_WLANMACADRESS"},
        {5001, L"MM_INTERNALCAPACITYUSED"}, {5002, L"MM_SDCAPACITYUSED"},
        {5003, L"MM_EXTERNALDISKMOUNTED"}, {6001, L"MM_BLUETOOTHSTATUS"},
    };
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::Apps()
{
    // 1-9 the fields of one record, 51-53 the operations.
    static const Table table = {
        {1, L"MA_NAME"},          {2, L"MA_INSTALL_DATE"},     {3, L"MA_UPDATE_DATE"},
        {4, L"MA_VERSION_CODE"},  {5, L"MA_VERSION_NAME"},     {6, L"MA_SIZE"},
        {7, L"MA_CODE_SIZE"},     {8, L"MA_DATA_SIZE"},        {9, L"MA_CACHE_SIZE"},
        {51, L"MA_FUNC_GETICON"}, {52, L"MA_FUNC_INSTALL_APP"}, {53, L"MA_FUNC_REMOVE_APPS"},
    };
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::Processes()
{
    static const Table table = {
        {1, L"MP_PID"},          {2, L"MP_NAME"},
        {3, L"MP_MEMORY_USED"},  {4, L"MP_SERVICE_COUNT"},
        {5, L"MP_UPDATE_TIMESTAMP"}, {6, L"MP_TYPE"},
        {7, L"MP_STARTTIME"},    {51, L"MP_FUNC_GETICON"},
        {52, L"MP_FUNC_STOPPROCESSES"}, {53, L"MP_FUNC_UPDATEINTERVAL"},
    };
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::SystemLog()
{
    static const Table table = {
        {1, L"MSL_LOGLEVEL"}, {2, L"MSL_PID"}, {3, L"MSL_MSG"}, {4, L"MSL_TIMESTAMP"}, {5, L"MSL_PROCESSNAME"},
    };
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::WifiConfiguration()
{
    // 0 none, 1-4 fields, 20-23 encryption kinds, 101-105 operations.
    static const Table table = {
        {0, L"MWC_NONE"},
        {1, L"MWC_SSID"},
        {2, L"MWC_ENCRYPTION_TYPE"},
        {3, L"MWC_PASSWORD"},
        {4, L"MWC_IDENTIFIER"},
        {20, L"MWC_ANY"},
        {21, L"MWC_OPEN"},
        {22, L"MWC_WEP"},
        {23, L"MWC_WPA_WPA2_PSK"},
        {101, L"MWC_GET_WIFI_CONFIGURATIONS"},
        {102, L"MWC_ADD_WIFI_CONFIGURATION"},
        {103, L"MWC_CHANGE_WIFI_CONFIGURATION"},
        {104, L"MWC_REMOVE_WIFI_CONFIGURATION"},
        {105, L"MWC_MONITOR_CONFIGURATIONS"},
    };
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::MailConfiguration()
{
    // 0 none, 1-15 fields, 30-34 authentication kinds, 50-51 account kinds, 101-104 operations.
    static const Table table = {
        {0, L"MMC_NONE"},
        {1, L"MMC_ACCOUNT_TYPE"},
        {2, L"MMC_ADDRESS"},
        {3, L"MMC_ACCOUNT_NAME"},
        {4, L"MMC_IN_AUTH"},
        {5, L"MMC_IN_HOSTNAME"},
        {6, L"MMC_IN_USERNAME"},
        {7, L"MMC_IN_USERPW"},
        {8, L"MMC_IN_PORT"},
        {9, L"MMC_IN_USESSL"},
        {10, L"MMC_OUT_AUTH"},
        {11, L"MMC_OUT_HOSTNAME"},
        {12, L"MMC_OUT_USERNAME"},
        {13, L"MMC_OUT_USERPW"},
        {14, L"MMC_OUT_PORT"},
        {15, L"MMC_OUT_USESSL"},
        {30, L"MMC_EMAILAUTH_NONE"},
        {31, L"MMC_EMAILAUTH_PASSWORD"},
        {32, L"MMC_EMAILAUTH_CRAMMD5"},
        {33, L"MMC_EMAILAUTH_NTLM"},
        {34, L"MMC_EMAILAUTH_HTTPMD5"},
        {50, L"MMC_POP"},
        {51, L"MMC_IMAP"},
        {101, L"MMC_GET_MAIL_CONFIGURATIONS"},
        {102, L"MMC_ADD_MAIL_CONFIGURATION"},
        {103, L"MMC_CHANGE_MAIL_CONFIGURATION"},
        {104, L"MMC_REMOVE_MAIL_CONFIGURATION"},
    };
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::ExchangeConfiguration()
{
    static const Table table = {
        {0, L"MEC_NONE"},
        {1, L"MEC_EMAILADDRESS"},
        {2, L"MEC_HOSTADDRESS"},
        {3, L"MEC_USERNAME"},
        {4, L"MEC_USERPW"},
        {5, L"MEC_USESSL"},
        {6, L"MEC_DOMAIN"},
        {101, L"MEC_GET_EXCHANGE_CONFIGURATIONS"},
        {102, L"MEC_ADD_EXCHANGE_CONFIGURATION"},
        {103, L"MEC_CHANGE_EXCHANGE_CONFIGURATION"},
        {104, L"MEC_REMOVE_EXCHANGE_CONFIGURATION"},
    };
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::Clipboard()
{
    static const Table table = {{0, L"MC_NONE"}, {1, L"MC_EXTENDED_CLIPBOARD"}};
    return table;
}

const RSModuleKeyNameTables::Table& RSModuleKeyNameTables::Screen()
{
    static const Table table = {{0, L"MC_NONE"}, {1, L"MC_CAN_CONTROL"}, {2, L"MS_MUST_EXPAND_SCREEN_GRABBING_FIRST"}};
    return table;
}

} // namespace rdremotesupport
