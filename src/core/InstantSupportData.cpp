#include "core/InstantSupportData.h"

#include "core/BCommand.h"
#include "core/TextConversion.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/date_time/posix_time/time_parsers.hpp>

#include <exception>

namespace rdhelper {

namespace {

using boost::posix_time::ptime;

ptime ParseTime(const std::string& text)
{
    try {
        // The reader also takes "+infinity" and the like: a text that names no time is none.
        const ptime time = boost::posix_time::from_iso_string(text);
        return time.is_special() ? ptime(boost::posix_time::not_a_date_time) : time;
    } catch (const std::exception&) {
        // The parser throws several kinds (bad day, bad lexical cast, out of range) for one cause.
        return ptime(boost::posix_time::not_a_date_time);
    }
}

ptime WideTimeParam(const BCommand& command, uint8_t id)
{
    return ParseTime(WStringToUtf8(command.GetParamString(id).value));
}

std::wstring TextParam(const BCommand& command, uint8_t id)
{
    return command.GetParamString(id).value;
}

uint32_t Number(const BCommand& command, uint8_t id)
{
    return command.GetParamU32(id).value;
}

} // namespace

std::shared_ptr<InstantSupportData> InstantSupportData::FromBCommand(const BCommand& command)
{
    auto data = std::shared_ptr<InstantSupportData>(
        new InstantSupportData(static_cast<int32_t>(Number(command, ParamSessionNumber))));
    data->bytes230 = command.GetParam(230);
    data->number202 = Number(command, 202);
    data->text203 = TextParam(command, 203);
    for (uint8_t i = 0; i < data->texts208To217.size(); ++i)
        data->texts208To217[i] = TextParam(command, uint8_t(208 + i));
    data->text207 = TextParam(command, 207);
    data->text206 = TextParam(command, 206);
    data->number218 = Number(command, 218);
    data->number219 = Number(command, 219);
    data->number220 = Number(command, 220);
    data->state = command.GetParamU8(ParamState).value;
    data->time224 = WideTimeParam(command, 224);
    data->expiryTime = WideTimeParam(command, ParamExpiryTime);
    data->time226 = WideTimeParam(command, 226);
    data->time227 = WideTimeParam(command, 227);
    data->time231 = ParseTime(command.GetParamByteString(231).value);
    data->number228 = Number(command, 228);
    data->number229 = Number(command, 229);
    data->text204 = TextParam(command, 204);
    data->text205 = TextParam(command, 205);
    data->text232 = TextParam(command, 232);
    data->number233 = Number(command, 233);
    data->number234 = Number(command, 234);
    data->text235 = TextParam(command, 235);
    data->number236 = Number(command, 236);
    return data;
}

bool InstantSupportData::IsExpired() const
{
    if (expiryTime.is_not_a_date_time())
        return false;
    return expiryTime < boost::posix_time::second_clock::universal_time();
}

} // namespace rdhelper
