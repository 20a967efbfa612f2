#include "network/UdpFirewallConsiderationAndroid.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "platform/Paths.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/format.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rdnetwork {

namespace {

using rdhelper::LogLevel::Error;
using rdhelper::LogLevel::Verbose;

// The kernel pads its columns with runs of blanks or tabs.
std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> fields;
    boost::algorithm::split(fields, line, boost::algorithm::is_any_of("\t "), boost::algorithm::token_compress_on);
    return fields;
}

// The routing table holds addresses in host byte order, lowest byte first.
std::string DottedAddress(uint32_t value)
{
    return (boost::format("%u.%u.%u.%u") % (value & 0xFF) % (value >> 8 & 0xFF) % (value >> 16 & 0xFF) %
            (value >> 24 & 0xFF))
        .str();
}

void LogFailure(const wchar_t* context, const std::exception& e)
{
    if (rdhelper::GetLogLevel() <= Error)
        rdhelper::LogException(context, e);
}

} // namespace

uint32_t UdpFirewallConsiderationAndroid::ParseHexValue(const std::string& text)
{
    std::istringstream in(text);
    uint64_t value = 0;
    if (!(in >> std::hex >> value))
        throw std::invalid_argument("Invalid input for conversion.");
    if (value >> 32)
        throw std::out_of_range("Input out of range");
    return uint32_t(value);
}

UdpFirewallConsiderationBase::GatewaySet UdpFirewallConsiderationAndroid::ReadDefaultGateways(std::istream& routeTable)
{
    GatewaySet gateways;
    std::string line;
    std::getline(routeTable, line);
    while (std::getline(routeTable, line)) {
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() < 3)
            continue;
        try {
            if (ParseHexValue(fields[1]) != 0)
                continue;
            const std::string gateway = DottedAddress(ParseHexValue(fields[2]));
            gateways.insert(gateway);
            RD_LOG(Verbose, boost::wformat(L"FirewallConsideration: Added default gateway %1%") %
                                rdhelper::Utf8ToWString(gateway));
        } catch (const std::invalid_argument& e) {
            LogFailure(L"FirewallConsideration: Invalid input for gw.", e);
        } catch (const std::out_of_range& e) {
            LogFailure(L"FirewallConsideration: Invalid input for gw.", e);
        }
    }
    return gateways;
}

std::vector<MACaddress> UdpFirewallConsiderationAndroid::ReadGatewayMacAddresses(std::istream& arpCache,
                                                                                 const GatewaySet& gateways)
{
    std::vector<MACaddress> addresses;
    std::string line;
    std::getline(arpCache, line);
    while (std::getline(arpCache, line)) {
        const std::vector<std::string> fields = Fields(line);
        if (fields.size() < 4 || gateways.count(fields[0]) == 0)
            continue;
        try {
            const MACaddress address(rdhelper::Utf8ToWString(fields[3]));
            RD_LOG(Verbose, boost::wformat(L"FirewallConsideration: Added gateway mac %1%") %
                                address.Format(MACaddress::Colon, true));
            addresses.push_back(address);
        } catch (const rdhelper::CException& e) {
            LogFailure(L"FirewallConsideration: Failed to read address.", e);
        }
    }
    return addresses;
}

UdpFirewallConsiderationBase::GatewaySet UdpFirewallConsiderationAndroid::GetDefaultGateways()
{
    std::ifstream routeTable(rdplatform::Paths::KernelRouteTable());
    if (!routeTable.good()) {
        RD_LOG(Error, L"FirewallConsideration: Unable to open routing information.");
        return {};
    }
    return ReadDefaultGateways(routeTable);
}

std::vector<MACaddress> UdpFirewallConsiderationAndroid::GetGatewayMacAddresses(const GatewaySet& gateways)
{
    std::ifstream arpCache(rdplatform::Paths::KernelArpCache());
    if (!arpCache.good()) {
        RD_LOG(Error, L"FirewallConsideration: Unable to open cache file.");
        return {};
    }
    return ReadGatewayMacAddresses(arpCache, gateways);
}

} // namespace rdnetwork
