#include "windowmanagerwatch.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace TestUtils {

WindowManagerWatch::WindowManagerWatch()
{
    int screenNumber = 0;
    xcb_connection_t *connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
        xcb_screen_next(&it);
    }
    if (it.rem == 0) {
        xcb_disconnect(connection);
        return;
    }
    _root = it.data->root;
    // Reparenting out of the root and mapping a child of the root are both told to whoever
    // watches the root's substructure; unlike the redirect, any number of clients may.
    const quint32 mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const std::unique_ptr<xcb_generic_error_t, decltype(&free)> error(
        xcb_request_check(connection, xcb_change_window_attributes_checked(connection, _root, XCB_CW_EVENT_MASK, &mask)), &free);
    if (error) {
        xcb_disconnect(connection);
        return;
    }
    _connection = connection;
}

WindowManagerWatch::~WindowManagerWatch()
{
    if (_connection) {
        xcb_disconnect(_connection);
    }
}

bool WindowManagerWatch::tookUp(WId window)
{
    if (!_connection) {
        return false;
    }
    // The answer to a request comes after every event the server sent before it.
    free(xcb_get_input_focus_reply(_connection, xcb_get_input_focus(_connection), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(_connection)) {
        switch (event->response_type & ~0x80) {
        case XCB_MAP_NOTIFY:
            _takenUp.insert(reinterpret_cast<xcb_map_notify_event_t *>(event)->window);
            break;
        case XCB_REPARENT_NOTIFY: {
            const auto *reparent = reinterpret_cast<xcb_reparent_notify_event_t *>(event);
            if (reparent->parent != _root) {
                _takenUp.insert(reparent->window);
            }
            break;
        }
        default:
            break;
        }
        free(event);
    }
    return _takenUp.contains(static_cast<quint32>(window));
}

} // namespace TestUtils
