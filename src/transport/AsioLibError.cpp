#include "transport/AsioLibError.h"

namespace rdasiolib::error {

const char* asiolib_category_impl::name() const noexcept { return "AsioLib"; }

std::string asiolib_category_impl::message(int value) const
{
    switch (value) {
    case remote_session_ending: return "RemoteSession is already ending";
    case connection_stopping: return "Connection is already stopping";
    case connection_closing: return "Connection is already closing";
    case send_queue_limit: return "Connection SendQueue limit reached";
    case final_command_queued: return "Final CCommand is already in SendQueue";
    case ack_handler_needs_v2: return "Ack handler not supported because CCommand V2 is not supported";
    case wrong_magic_code: return "Wrong MagicCode";
    case length_too_long: return "Length too long";
    case offset_too_short: return "Offset too short";
    case offset_too_long: return "Offset too long";
    case wrong_state: return "Wrong state";
    case not_enough_data: return "Not enough data";
    case no_remote_session: return "No RemoteSession available";
    case no_gateway_session: return "No GatewaySession available";
    case carrier_missing: return "Carrier missing";
    default: return "Unknown AsioLib-Error: " + std::to_string(value);
    }
}

const boost::system::error_category& GetAsioLibCategory()
{
    // Built on first use, so callers may take the reference during their own static set-up.
    static const asiolib_category_impl category;
    return category;
}

} // namespace rdasiolib::error
