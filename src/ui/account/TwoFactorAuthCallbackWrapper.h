// Carries the answer function of a two-factor request, so that whatever asks the user for the
// code can answer the sign-in that waits for it.
#pragma once

#include <functional>
#include <utility>

namespace rdgui {

class TwoFactorAuthCallbackWrapper {
public:
    using Callback = std::function<void(int code, bool abort)>;

    // Empty: an answer goes nowhere.
    TwoFactorAuthCallbackWrapper() = default;
    explicit TwoFactorAuthCallbackWrapper(Callback callback) : m_callback(std::move(callback)) {}

    // Calls the stored function, when there is one.
    void invokeCallbackWithResult(int result, bool abortChallenge) const
    {
        if (m_callback)
            m_callback(result, abortChallenge);
    }
    Callback callback() const { return m_callback; }
    void setCallback(Callback callback) { m_callback = std::move(callback); }

private:
    Callback m_callback;
};

} // namespace rdgui
