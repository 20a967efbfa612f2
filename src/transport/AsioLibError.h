// Error category of the failures that the transport library raises itself (as opposed to socket
// errors of the system). Its name travels with the values, and callers compare categories by
// identity.
#pragma once

#include <boost/system/error_code.hpp>

#include <string>

namespace rdasiolib::error {

enum asiolib_errors : int {
    remote_session_ending = 1,
    connection_stopping = 2,
    connection_closing = 3,
    send_queue_limit = 4,
    final_command_queued = 5,
    ack_handler_needs_v2 = 6,
    wrong_magic_code = 7,
    length_too_long = 8,
    offset_too_short = 9,
    offset_too_long = 10,
    wrong_state = 11,
    not_enough_data = 12,
    no_remote_session = 13,
    no_gateway_session = 14,
    carrier_missing = 15,
};

class asiolib_category_impl : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

const boost::system::error_category& GetAsioLibCategory();

inline boost::system::error_code make_error_code(asiolib_errors value)
{
    return {static_cast<int>(value), GetAsioLibCategory()};
}

inline boost::system::error_code MakeAsioLibError(int value)
{
    return {value, GetAsioLibCategory()};
}

} // namespace rdasiolib::error

namespace boost::system {
template <>
struct is_error_code_enum<rdasiolib::error::asiolib_errors> : std::true_type {};
} // namespace boost::system
