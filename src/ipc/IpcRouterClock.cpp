#include "ipc/IpcRouterClock.h"
#include "session/HelperFuncs.h"

#include "core/BCommand.h"
#include "core/Logging.h"
#include "core/TextConversion.h"
#include "ipc/RouterTimeText.h"
#include "session/DurationClock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <exception>

namespace rdinterprocessbase {

IpcRouterClock::IpcRouterClock() : IpcRouterClock(std::make_shared<rdclientbase::DurationClock>()) {}

IpcRouterClock::IpcRouterClock(std::shared_ptr<rdclientbase::IDurationTimer> clock) : m_keeper(std::move(clock)) {}

void IpcRouterClock::ReceviedRouterTime(const rdhelper::BCommand& command)
{
    boost::posix_time::ptime time(boost::posix_time::not_a_date_time);
    const std::wstring text = command.GetParamString(ParamRouterTime).value;
    try {
        time = ParseRouterTime(rdhelper::WStringToUtf8(text));
    } catch (const std::exception& e) {
        // The parser names the text in its message.
        RD_LOG(rdhelper::LogLevel::Error,
               L"IpcRouterClock::ReceviedRouterTime exception: " +
                   rdclientbase::HelperFuncs::LogField(rdhelper::Utf8ToWString(e.what()), 128));
    }
    RD_LOG(rdhelper::LogLevel::Info, boost::wformat(L"IpcRouterClock: received router time: %1%") %
                                         rdclientbase::HelperFuncs::LogField(text, 64));
    if (!time.is_special())
        m_keeper.SetTime(time);
    else
        RD_LOG(rdhelper::LogLevel::Warning, L"ReceiveRouterTime received invalid time");
}

} // namespace rdinterprocessbase
