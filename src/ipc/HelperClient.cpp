#include "ipc/HelperClient.h"

#include "ipc/HelperConnection.h"

namespace rdhelper {

std::optional<HelperAnswer> HelperClient::Send(const HelperRequest& request) const
{
    const std::vector<uint8_t> frame = HelperProtocol::EncodeRequest(request);
    if (frame.empty())
        return std::nullopt;
    std::optional<HelperConnection> connection = HelperConnection::Connect(m_socketPath);
    if (!connection || !connection->SetTimeout(kAnswerTimeout))
        return std::nullopt;
    // A refused caller is answered before its request is read; the answer still arrives.
    const bool sent = connection->WriteAll(frame);
    uint8_t headerBytes[HelperProtocol::kHeaderSize];
    if (connection->ReadExactly(headerBytes, sizeof headerBytes) != HelperConnection::ReadResult::Complete)
        return std::nullopt;
    HelperFrameHeader header;
    if (HelperProtocol::ReadAnswerHeader(headerBytes, header) != HelperFrameError::None)
        return std::nullopt;
    std::vector<uint8_t> payload(header.length);
    if (connection->ReadExactly(payload.data(), payload.size()) != HelperConnection::ReadResult::Complete)
        return std::nullopt;
    HelperAnswer answer;
    if (HelperProtocol::ReadAnswerPayload(header, payload.data(), payload.size(), answer) != HelperFrameError::None)
        return std::nullopt;
    if (!sent && answer.code != HelperAnswerCode::Refused)
        return std::nullopt;
    return answer;
}

std::optional<std::string> HelperClient::version() const
{
    const auto answer = Send({HelperMessage::Version, {}, {}});
    if (!answer || answer->code != HelperAnswerCode::Yes)
        return std::nullopt;
    return answer->text;
}

std::optional<bool> HelperClient::needsUpdate(const std::string& installationPath) const
{
    // Member by member: GCC takes the braced temporary's empty arguments for uninitialised.
    HelperRequest request;
    request.message = HelperMessage::NeedsUpdate;
    request.path = installationPath;
    const auto answer = Send(request);
    if (!answer || (answer->code != HelperAnswerCode::Yes && answer->code != HelperAnswerCode::No))
        return std::nullopt;
    return answer->code == HelperAnswerCode::Yes;
}

bool HelperClient::runWithArguments(const HelperArguments& arguments) const
{
    const auto answer = Send({HelperMessage::RunWithArguments, arguments, {}});
    return answer && answer->code == HelperAnswerCode::Yes;
}

bool HelperClient::terminate() const
{
    const auto answer = Send({HelperMessage::Terminate, {}, {}});
    return answer && answer->code == HelperAnswerCode::Yes;
}

} // namespace rdhelper
