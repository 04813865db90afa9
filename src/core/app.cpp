/*
 * Turns a window request into its fixed text; a value outside the four enumerators comes out as
 * "show".
 */
#include "core/app.hpp"

namespace kv {

std::string_view window_request_name(WindowRequest request) {
    switch (request) {
        case WindowRequest::show: return "show";
        case WindowRequest::unminimize: return "unminimize";
        case WindowRequest::focus: return "focus";
        case WindowRequest::hide: return "hide";
    }
    return "show";
}

}  // namespace kv
