/*
 * Turns the result of an acknowledgement into an error code, reads the payload into a record when
 * that result is a success, and hands both to the callback. A bound handler owns its callback and
 * takes the same path.
 */
#include "core/AckWrapper.h"

#include "core/BCommand.h"
#include "core/CException.h"
#include "core/Logging.h"

#include <boost/format.hpp>

namespace rdrcmd {

void AckWrapper(const AckCallback& callback, AckResult result, uint32_t senderId, const rdhelper::ByteArrayTuple& payload)
{
    if (!callback)
        return;
    boost::system::error_code ec = AckResultToErrorCode(result);
    rdhelper::BCommand answer;
    // A success without payload is valid: the callback then gets a default record and no error.
    if (!ec && payload.length != 0) {
        try {
            answer.Deserialize(payload);
        } catch (const rdhelper::CException&) {
            RD_LOG(rdhelper::LogLevel::Warning,
                   boost::wformat(L"rdrcmd::AckWrapper(): deserialize of data failed from %1%") % senderId);
            // A half-read answer must not pass for a success.
            ec = MakeErrorCode(Error_Unknown);
            answer = rdhelper::BCommand();
        }
    }
    callback(ec, answer);
}

rdhelper::RCmdAckMap::AckHandler BindAckWrapper(AckCallback callback)
{
    return [callback = std::move(callback)](AckResult result, uint32_t senderId, const rdhelper::ByteArrayTuple& payload) {
        AckWrapper(callback, result, senderId, payload);
    };
}

} // namespace rdrcmd
