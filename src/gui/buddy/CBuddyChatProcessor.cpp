#include "gui/buddy/CBuddyChatProcessor.h"

#include "core/Logging.h"
#include "core/SharedInstance.h"

#include <mutex>

namespace rdgui {

namespace {
rdhelper::SharedInstance<CBuddyChatProcessor> buddyChatProcessorInstance;
std::mutex buddyChatProcessorCreateLock;
} // namespace

void CBuddyChatProcessor::CreateInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyChatProcessor::CreateInstance");
    std::lock_guard lock(buddyChatProcessorCreateLock);
    if (!buddyChatProcessorInstance.Get())
        buddyChatProcessorInstance.Set(std::shared_ptr<CBuddyChatProcessor>(new CBuddyChatProcessor));
}

std::shared_ptr<CBuddyChatProcessor> CBuddyChatProcessor::GetInstance()
{
    RD_LOG(rdhelper::LogLevel::Verbose, L"CBuddyChatProcessor::GetInstance");
    return buddyChatProcessorInstance.Get();
}

} // namespace rdgui
