// The "/selftest" page of the incoming HTTP tunnel: a small HTML report with the program's ID,
// the machine's host name, the version and the verdicts, written back through the connection
// that asked, which then closes. One object per request, kept by that connection.
#pragma once

#include "ipc/CStrand.h"

#include <memory>
#include <sstream>
#include <string>

namespace rdasiolib {

class CHttpConnection;

class CSelftest : public std::enable_shared_from_this<CSelftest> {
public:
    CSelftest();
    ~CSelftest();

    // On the connection's strand; the page follows later from the self-test's own strand.
    void StartSelftest(const std::shared_ptr<CHttpConnection>& connection);

private:
    void WriteRow(const std::string& label, const std::string& value);
    void RunCheck();
    void WriteResult();

    std::weak_ptr<CHttpConnection> m_Connection;
    std::ostringstream m_Report;
    rdhelper::CStrand m_Strand;
};

} // namespace rdasiolib
