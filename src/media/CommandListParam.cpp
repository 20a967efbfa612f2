#include "media/CommandListParam.h"

#include "core/CException.h"
#include "core/Logging.h"
#include "core/TextConversion.h"

namespace rdmultimedia {

rdhelper::ByteArrayTuple SerializeBCommand(const rdhelper::BCommand& command) { return command.Serialize(); }

rdhelper::ParamResult<std::vector<rdhelper::BCommand>> ReadCommandList(const rdhelper::BCommand& command, uint8_t id)
{
    try {
        return command.GetParamVector(id, [](const rdhelper::ByteArrayTuple& bytes) {
            rdhelper::BCommand element;
            // An element is one whole command: a tail or a short record makes the list unusable.
            if (bytes.length == 0 || element.TryDeserialize(bytes.data.get(), int32_t(bytes.length)) != int32_t(bytes.length))
                throw rdhelper::CException("command list element is not one command");
            return element;
        });
    } catch (const rdhelper::CException& e) {
        RD_LOG(rdhelper::LogLevel::Error, rdhelper::Utf8ToWString(std::string("ReadCommandList: ") + e.what()));
        return {};
    }
}

} // namespace rdmultimedia
