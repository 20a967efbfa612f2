#include "network/RoutedCompletion.h"

#include "transport/PostCompletionHandlers.h"

namespace rdasiolib {

void RoutedCompletion::Mark::operator()(const boost::system::error_code& error) const
{
    if (!error && completion)
        completion->MarkWritten();
}

RoutedCompletion::RoutedCompletion(Handler first, Handler second, const boost::system::error_code& failure)
    : m_First(std::move(first)), m_Second(std::move(second)), m_Failure(failure)
{
}

RoutedCompletion::~RoutedCompletion()
{
    PostCompletionHandlers(std::move(m_First), std::move(m_Second),
                           IsWritten() ? boost::system::error_code() : m_Failure);
}

RoutedCompletion::Handler RoutedCompletion::Wrap(Handler first, Handler second,
                                                 const boost::system::error_code& failure)
{
    if (!first && !second)
        return {};
    return Mark{std::make_shared<RoutedCompletion>(std::move(first), std::move(second), failure)};
}

RoutedCompletion* RoutedCompletion::Of(const Handler& handler)
{
    const Mark* mark = handler.target<Mark>();
    return mark ? mark->completion.get() : nullptr;
}

} // namespace rdasiolib
