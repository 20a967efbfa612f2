#include "screen/CJPEGBase.h"

#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdshared {

namespace {

// libjpeg leaves the object in the middle of its work; aborting returns it to its start state
// before the exception unwinds out of the library.
[[noreturn]] void ThrowJpegError(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    jpeg_abort(cinfo);
    throw CJpegException(message);
}

void LogJpegMessage(j_common_ptr cinfo)
{
    if (rdhelper::GetLogLevel() > rdhelper::LogLevel::Warning) {
        return;
    }
    char message[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, message);
    rdhelper::Log(boost::wformat(L"JPEG message: %1%") % rdhelper::Utf82WString(message), rdhelper::LogLevel::Warning);
}

} // namespace

CJPEGBase::CJPEGBase(bool rgb) : rgbOrder(rgb)
{
    jpeg_std_error(&errorManager);
    errorManager.error_exit = ThrowJpegError;
    errorManager.output_message = LogJpegMessage;
}

} // namespace rdshared
