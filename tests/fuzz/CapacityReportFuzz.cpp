// A bandwidth report as the service sends it for a session: any report kind and any bytes as its
// list of capacities. The handler takes every report for a known session; a list it can read
// stores the least capacity of its reliable entries, one it cannot read leaves the stored value.
#include "core/BCommand.h"
#include "core/CException.h"
#include "core/CLogging.h"
#include "gui/host/CServerClientBaseGUI.h"
#include "gui/host/GuiSessionCommandHandlers.h"
#include "session/CConnectParam.h"
#include "session/ISessionManager.h"

#include "../support/IncomingGuiSession.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>

namespace capacityreportfuzz {

using rdhelper::BCommand;

constexpr uint32_t kSession = 7603;

using Session = rdtest::IncomingGuiSession;

// Knows a single session, so the handler's lookup succeeds for kSession and gets null for any
// other id. The session member has to be filled in before a command is handled.
class Finder : public rdshared::IFindServerClientBase {
public:
    std::shared_ptr<rdshared::CServerClientBase> FindServerClientBase(uint32_t id) override
    {
        return id == kSession ? session : nullptr;
    }
    std::shared_ptr<Session> session;
};

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace capacityreportfuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdhelper::CLogging::Instance().SetLogLevel(1000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace capacityreportfuzz;
    // The kind comes from data[0], so an empty input has nothing to test. The shift binds before
    // the comparison: 65536 bytes still pass, which leaves at most 65535 for the list.
    if (size < 1 || size > 1 << 16)
        return 0;
    auto params = std::make_shared<rdshared::CConnectParam>();
    params->SessionID = kSession;
    auto finder = std::make_shared<Finder>();
    finder->session = std::make_shared<Session>(params);
    const auto handler = rdgui::ServerClientBaseGuiCommandHandler::Create(finder, 2, nullptr);

    // Recognisable values set before the report, so that a report that must change nothing can be
    // told from one that stored a result.
    params->SetCapacity({1, 12345, 6});
    auto report = std::make_shared<BCommand>(rdgui::ServerClientBaseGuiCommandHandler::kTypeSessionReport,
                                             BCommand::ClassSessionControl);
    report->SetParamU32(BCommand::ParamSessionId, kSession);
    // Every odd first byte becomes kind 1, so half of the byte values reach the list; even ones go
    // through as they are: 7 gives 1, 4 stays 4.
    report->SetParamU32(rdgui::ServerClientBaseGuiCommandHandler::kParamReportKind, data[0] & 1 ? 1 : data[0]);
    if (size > 1)
        report->SetParam(rdgui::ServerClientBaseGuiCommandHandler::kParamCapacities, data + 1, int32_t(size - 1));
    Check(handler->HandleCommand(report));

    const rdshared::SessionCapacity stored = params->GetCapacity();
    std::vector<rdgui::ClientCapacity> read;
    bool readable = true;
    try {
        // Reads the same parameter again to learn which outcome to expect. Only CException counts
        // as unreadable; another exception type escapes and ends the run.
        read = rdgui::ReadClientCapacities(*report, rdgui::ServerClientBaseGuiCommandHandler::kParamCapacities);
    } catch (const rdhelper::CException&) {
        readable = false;
    }
    if (report->GetParamU32(rdgui::ServerClientBaseGuiCommandHandler::kParamReportKind).value != 1 || !readable) {
        Check(stored.Minimum1 == 12345 && stored.Minimum2 == 6);
        return 0;
    }
    // Stays at 4294967295 when no entry counts, and that is then the value expected in Minimum1.
    // Capacities 500, 900 and 700 with reliabilities 0, 1 and 2 give 700.
    uint32_t least = std::numeric_limits<uint32_t>::max();
    for (const auto& entry : read)
        if (entry.capacity != 0 && entry.reliability > 0)
            least = std::min(least, entry.capacity);
    Check(stored.IsSet == 1 && stored.Minimum1 == least);
    return 0;
}
