#include "network/Subscriber.h"

#include "network/DataStreamRouter.h"
#include "network/MeetingFactories.h"
#include "network/ParticipantRouter.h"
#include "transport/IStreamReader.h"

#include <boost/asio/streambuf.hpp>

namespace rdasiolib {

CSubscriber::CSubscriber(const std::shared_ptr<CParticipantRouter>& participant,
                         const std::shared_ptr<DataStreamRouter>& stream,
                         std::shared_ptr<CPriorizedCommandFactory> commandFactory)
    : m_Participant(participant), m_Stream(stream), m_CommandFactory(std::move(commandFactory))
{
}

CSubscriber::~CSubscriber() = default;

std::shared_ptr<CParticipantRouter> CSubscriber::GetParticipantRouter() const
{
    return m_Participant.lock();
}

std::shared_ptr<DataStreamRouter> CSubscriber::GetDataStreamRouter() const
{
    return m_Stream.lock();
}

void CSubscriber::SetReader(std::shared_ptr<IStreamReader> reader)
{
    m_Reader = std::move(reader);
}

// Interim bodies; the replay's author replaces them.
void CSubscriber::StartReading() {}

void CSubscriber::FileWasRead(boost::asio::basic_streambuf<>&) {}

void CSubscriber::OnBatchSent() {}

bool CSubscriber::CheckCaughtUp()
{
    m_CaughtUp = true;
    return m_CaughtUp;
}

} // namespace rdasiolib
