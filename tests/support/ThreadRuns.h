// Runs one body on several threads at once and collects what went wrong on each: "" for a thread
// that finished, else the text of what it threw or reported. For tests of locking, under TSan too.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace rdtest {

// `body` gets the thread's index and may throw, or return a non-empty text for a wrong result.
inline std::vector<std::string> RunOnThreads(int count, const std::function<std::string(int)>& body)
{
    std::vector<std::string> errors(count);
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t) {
        threads.emplace_back([&, t] {
            try {
                errors[t] = body(t);
            } catch (const std::exception& error) {
                errors[t] = error.what();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return errors;
}

} // namespace rdtest
