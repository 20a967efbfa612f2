#include "ui/qt/kit/QtSignalNotifier.h"

#include "platform/SignalFd.h"

#include <QObject>
#include <QSocketNotifier>

namespace rdgui {

struct QtSignalNotifier::State {
    std::shared_ptr<rdplatform::SignalFd> source;
    Handler handler;
    std::unique_ptr<QSocketNotifier> notifier;
};

QtSignalNotifier::QtSignalNotifier(std::shared_ptr<rdplatform::SignalFd> signalSource, Handler handler)
    : m_state(std::make_unique<State>())
{
    m_state->source = std::move(signalSource);
    m_state->handler = std::move(handler);
    if (!m_state->source || !m_state->source->IsOpen())
        return;
    m_state->notifier = std::make_unique<QSocketNotifier>(m_state->source->Descriptor(), QSocketNotifier::Read);
    State* state = m_state.get();
    QObject::connect(state->notifier.get(), &QSocketNotifier::activated, state->notifier.get(), [state] {
        // Every waiting signal, each once, in the order they came.
        while (const int number = state->source->ReadSignal())
            if (state->handler)
                state->handler(number);
    });
}

QtSignalNotifier::~QtSignalNotifier() = default;

} // namespace rdgui
