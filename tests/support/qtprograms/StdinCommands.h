// The test programs' commands: lines on standard input, read while the event loop runs. Each
// line's first word and a stream of the rest go to the handler; "quit" and the end of the input
// end the application.
#pragma once

#include <QApplication>
#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace rdtest {

class StdinCommands {
public:
    using Handler = std::function<void(const std::string& command, std::istringstream& words)>;

    // `program` names this program in the line that says the input ended.
    StdinCommands(std::string program, Handler handler)
        : m_program(std::move(program)), m_handler(std::move(handler)),
          m_input(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read))
    {
        QObject::connect(m_input.get(), &QSocketNotifier::activated, [this] { Read(); });
    }

private:
    void Read()
    {
        char chunk[1024];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (count <= 0) {
            std::cerr << m_program << ": input ended (" << count << ", " << errno << ")" << std::endl;
            QApplication::quit();
            return;
        }
        m_pending.append(chunk, size_t(count));
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            std::istringstream words(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
            std::string command;
            words >> command;
            if (command == "quit") {
                QApplication::quit();
                return;
            }
            m_handler(command, words);
        }
    }

    const std::string m_program;
    const Handler m_handler;
    const std::unique_ptr<QSocketNotifier> m_input;
    std::string m_pending;
};

} // namespace rdtest
