// Holds one signal subscription of an interface object that stands for a back-end object, and cuts
// it when the holder goes or is told to: the object hears the back end exactly as long as it
// lives. Holding it keeps neither the signal nor the slot's target alive.
#pragma once

#include <boost/signals2/connection.hpp>

#include <utility>

namespace rdgui {

class SignalsConnection {
public:
    SignalsConnection() = default;
    explicit SignalsConnection(boost::signals2::connection connection) : m_connection(std::move(connection)) {}
    ~SignalsConnection() { disconnectConnection(); }

    SignalsConnection(const SignalsConnection&) = delete;
    SignalsConnection& operator=(const SignalsConnection&) = delete;
    SignalsConnection(SignalsConnection&& other) noexcept : m_connection(std::exchange(other.m_connection, {})) {}
    SignalsConnection& operator=(SignalsConnection&& other) noexcept
    {
        if (this != &other) {
            disconnectConnection();
            m_connection = std::exchange(other.m_connection, {});
        }
        return *this;
    }

    // Cuts the subscription; nothing when it is already cut or its signal is gone.
    void disconnectConnection()
    {
        m_connection.disconnect();
        m_connection = {};
    }
    bool connected() const { return m_connection.connected(); }

private:
    boost::signals2::connection m_connection;
};

} // namespace rdgui
