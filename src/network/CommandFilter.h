// The combiner of the session layer's filter signals: slots are asked in order until one takes the
// command; the result is whether one did.
#pragma once

namespace rdnetwork {

template <typename Arg>
struct CommandFilter {
    struct ConsumeFirstFulfilled {
        using result_type = bool;

        template <typename Iterator>
        bool operator()(Iterator first, Iterator last) const
        {
            for (; first != last; ++first)
                if (*first)
                    return true;
            return false;
        }
    };
};

} // namespace rdnetwork
