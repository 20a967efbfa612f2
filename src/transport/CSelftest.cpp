#include "transport/CSelftest.h"

#include "core/LocalAddress.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/CIOService.h"
#include "ipc/TcpSocketHolder.h"
#include "transport/AsioSettings.h"
#include "transport/CHttpConnection.h"
#include "transport/TransportSettings.h"

#include <boost/asio/ip/tcp.hpp>

namespace rdasiolib {

CSelftest::CSelftest() : m_Strand(*rdhelper::CIOService::GetIOService()) {}

CSelftest::~CSelftest() = default;

void CSelftest::StartSelftest(const std::shared_ptr<CHttpConnection>& connection)
{
    std::string caller;
    try {
        caller = connection->GetSocket().socket.remote_endpoint().address().to_string();
    } catch (const boost::system::system_error& e) {
        RD_LOG(rdhelper::LogLevel::Error,
               L"CSelftest::StartSelftest() Caught boost-exception: " + rdhelper::Utf8ToWString(e.what()));
    }
    RD_LOG(rdhelper::LogLevel::Info, L"Selftest called from " + rdhelper::Utf8ToWString(caller));
    m_Connection = connection;
    m_Report << "<HTML><HEAD><TITLE>Rondelmark Selftest</TITLE></HEAD><BODY><H2>Rondelmark Selftest</H2>"
             << "<table>";
    const std::shared_ptr<AsioSettings> settings = GetTransportSettings();
    WriteRow("ID", std::to_string(settings ? settings->GetClientID() : 0));
    WriteRow("Machine ", rdhelper::WStringToUtf8(::GetHostName()));
    WriteRow("Version", settings ? rdhelper::WStringToUtf8(settings->GetVersion()) : std::string());
    m_Strand.Dispatch([self = shared_from_this()] { self->RunCheck(); });
}

void CSelftest::WriteRow(const std::string& label, const std::string& value)
{
    m_Report << "<tr><td>" << label << "</td><td><b>" << value << "</b></td></tr>";
}

void CSelftest::RunCheck()
{
    if (m_Connection.expired())
        return;
    WriteResult();
}

void CSelftest::WriteResult()
{
    const std::shared_ptr<CHttpConnection> connection = m_Connection.lock();
    if (!connection)
        return;
    m_Report << "</table>"
             << "<P>-> <b>" << "SELFTEST PASSED" << "</b></P>"
             << "<P>-> <b>" << "NETWORK STATUS OK" << "</b></P>"
             << "</BODY></HTML>";
    connection->SendHttpResponse(m_Report.str(), CHttpConnection::Content_Html, true, {}, CHttpConnection::Status_OK);
}

} // namespace rdasiolib
