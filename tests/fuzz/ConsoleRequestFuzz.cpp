// Console logging requests from arbitrary command records: nothing may throw or crash, and the
// client data that goes to the router is one JSON object on one line, whatever the texts hold.
#include "core/BCommand.h"
#include "network/RDConsoleHandler.h"
#include "network/RDSessionInformation.h"
#include "network/RDSessionInformationManager.h"
#include "../support/QuietLogging.h"

#include <json/reader.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace {

class CheckingConsoleHandler : public rdnetwork::RDConsoleHandler {
public:
    using RDConsoleHandler::RDConsoleHandler;

protected:
    boost::posix_time::ptime RouterTime() const override { return {}; }
    void SendToMaster(rdhelper::BCommand&, uint32_t) override {}
    void SendToRouter(rdhelper::BCommand& command) override
    {
        const rdhelper::ByteArrayTuple bytes = command.GetParam(104);
        const std::string data = bytes.data ? std::string(reinterpret_cast<const char*>(bytes.data.get()), bytes.length)
                                            : std::string();
        if (data.empty())
            return;
        for (const char c : data)
            if (static_cast<unsigned char>(c) < 0x20)
                std::abort();
        Json::CharReaderBuilder builder;
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        const std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!parser->parse(data.data(), data.data() + data.size(), &root, &errors) || !root.isObject() ||
            !root.isMember("LocalSystemUser"))
            std::abort();
    }
};

rdnetwork::RDSessionInformation& Record()
{
    static rdnetwork::RDSessionInformationManager registry;
    static const std::shared_ptr<rdnetwork::RDSessionInformation> record = [] {
        auto made = registry.CreateSession(0);
        made->SupportBlock.SupportCompanyID = 7;
        made->SupportBlock.SupportAccountID = 5;
        return made;
    }();
    return *record;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    rdtest::SwitchLoggingOff();
    (void)Record();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    rdhelper::BCommand command;
    if (command.TryDeserialize(data, int32_t(size)) == 0)
        return 0;
    CheckingConsoleHandler handler(Record());
    handler.Received_Session_RDConsole(command);
    handler.Shutdown();
    return 0;
}
