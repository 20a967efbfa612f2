// Reads the process's signals in the Qt loop: a socket notifier on the signal descriptor calls the
// handler on the main thread with each signal's number, never in signal context.
#pragma once

#include <functional>
#include <memory>

namespace rdplatform {
class SignalFd;
}

namespace rdgui {

class QtSignalNotifier {
public:
    using Handler = std::function<void(int signalNumber)>;
    // On the main thread, once the QApplication exists. The handler must not destroy the notifier.
    QtSignalNotifier(std::shared_ptr<rdplatform::SignalFd> signalSource, Handler handler);
    ~QtSignalNotifier();
    QtSignalNotifier(const QtSignalNotifier&) = delete;
    QtSignalNotifier& operator=(const QtSignalNotifier&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace rdgui
