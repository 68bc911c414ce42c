/*
 * Answers questions about the X display and asks its window manager to change windows, through
 * EWMH and ICCCM over XCB. Each function that talks to the server opens its own connection for the
 * length of the call, so nothing is kept between calls. A failed connection or an absent window
 * manager makes queries return 0, false or Normal, and makes requests do nothing. Functions that
 * need a window manager first check managed(); owner, displayAvailable and clipboardManagerPresent
 * need only a connection. Requests end with sync(), so the server has handled them before the
 * connection closes.
 */
#include "desktop.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <cstdlib>
#include <cstring>

namespace desktop {
namespace {

// One connection to the display for one call: the calls are rare (a few per capture run), and a
// connection of its own keeps this layer out of the toolkit's event handling.
class Display {
public:
    // xcb_connect always returns a connection object, even when it fails, so the failure is tested
    // with xcb_connection_has_error and the destructor disconnects in every case. The EWMH atoms
    // are interned only on a good connection. m_ewmhReady records whether their replies arrived,
    // and m_root is set only then.
    Display() {
        m_conn = xcb_connect(nullptr, &m_screen);
        if (xcb_connection_has_error(m_conn)) return;
        xcb_intern_atom_cookie_t* cookies = xcb_ewmh_init_atoms(m_conn, &m_ewmh);
        m_ewmhReady = cookies && xcb_ewmh_init_atoms_replies(&m_ewmh, cookies, nullptr);
        if (m_ewmhReady) m_root = m_ewmh.screens[m_screen]->root;
    }
    ~Display() {
        if (m_ewmhReady) xcb_ewmh_connection_wipe(&m_ewmh);
        xcb_disconnect(m_conn);
    }
    // Copying is deleted because a copy would wipe and disconnect the same connection twice.
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // A window manager announces itself with a child window that names itself in
    // _NET_SUPPORTING_WM_CHECK, as the root window names it.
    bool managed() {
        // Without the EWMH atoms there is no way to ask, so the display counts as unmanaged.
        if (!m_ewmhReady) return false;
        xcb_window_t check = XCB_NONE;
        if (!xcb_ewmh_get_supporting_wm_check_reply(
                &m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, m_root), &check, nullptr))
            return false;
        xcb_window_t self = XCB_NONE;
        // A root property left behind, pointing at a window that no longer names itself, fails
        // here or at the comparison below.
        if (!xcb_ewmh_get_supporting_wm_check_reply(&m_ewmh, xcb_ewmh_get_supporting_wm_check(&m_ewmh, check),
                                                    &self, nullptr))
            return false;
        return check != XCB_NONE && self == check;
    }

    // Returns once the server has handled every request sent so far.
    void sync() { std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr)); }

    xcb_connection_t* conn() { return m_conn; }
    xcb_ewmh_connection_t* ewmh() { return &m_ewmh; }
    int screen() const { return m_screen; }
    xcb_window_t root() const { return m_root; }

private:
    xcb_connection_t* m_conn = nullptr;
    int m_screen = 0;
    xcb_ewmh_connection_t m_ewmh{};
    bool m_ewmhReady = false;
    xcb_window_t m_root = XCB_NONE;
};

// only_if_exists is 0, so the server creates the atom when it is missing; XCB_NONE comes back only
// when the request fails.
xcb_atom_t internAtom(xcb_connection_t* conn, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(std::strlen(name)), name), nullptr);
    if (!reply) return XCB_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// IconicState, the value that WM_CHANGE_STATE carries to ask for the window to be iconified.
constexpr uint32_t kIconicState = 3; // ICCCM

} // namespace

bool displayAvailable() {
    Display d;
    // Only the connection is checked, so this is true without any window manager.
    return !xcb_connection_has_error(d.conn());
}

void chooseXPlatform() {
    const char* display = std::getenv("DISPLAY");
    // The last argument 0 keeps a QT_QPA_PLATFORM that is already set. With DISPLAY unset or
    // empty, the choice is left to Qt.
    if (display && *display) ::setenv("QT_QPA_PLATFORM", "xcb", 0);
}

bool rootHoldsScreenPicture() {
    // Uses a plain connection without EWMH, since only the server is asked. It reads one pixel at
    // (0,0) of the first screen's root with every plane, and counts the picture as held there when
    // an image comes back without an error.
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    bool holds = false;
    if (!xcb_connection_has_error(conn)) {
        const xcb_setup_t* setup = xcb_get_setup(conn);
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        if (screens.rem > 0) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* pixel = xcb_get_image_reply(
                conn, xcb_get_image(conn, XCB_IMAGE_FORMAT_Z_PIXMAP, screens.data->root, 0, 0, 1, 1, ~0U),
                &error);
            holds = pixel && !error;
            std::free(pixel);
            std::free(error);
        }
    }
    xcb_disconnect(conn);
    return holds;
}

bool hasWindowManager() {
    Display d;
    return d.managed();
}

WindowId foregroundWindow() {
    Display d;
    // 0 also comes back when _NET_ACTIVE_WINDOW cannot be read. The property's value is returned
    // as it is, so it can be XCB_NONE, which is 0 as well.
    if (!d.managed()) return 0;
    xcb_window_t active = XCB_NONE;
    if (!xcb_ewmh_get_active_window_reply(d.ewmh(), xcb_ewmh_get_active_window(d.ewmh(), d.screen()), &active,
                                          nullptr))
        return 0;
    return active;
}

ShowState showState(WindowId window) {
    if (window == 0) return ShowState::Normal;
    Display d;
    if (!d.managed()) return ShowState::Normal;
    xcb_ewmh_get_atoms_reply_t states{};
    if (!xcb_ewmh_get_wm_state_reply(d.ewmh(), xcb_ewmh_get_wm_state(d.ewmh(), window), &states, nullptr))
        return ShowState::Normal;
    // Hidden wins over maximised. Maximised needs both the vertical and the horizontal atom, so a
    // window maximised in one direction only reports Normal.
    bool hidden = false, vert = false, horz = false;
    for (uint32_t i = 0; i < states.atoms_len; ++i) {
        const xcb_atom_t a = states.atoms[i];
        hidden = hidden || a == d.ewmh()->_NET_WM_STATE_HIDDEN;
        vert = vert || a == d.ewmh()->_NET_WM_STATE_MAXIMIZED_VERT;
        horz = horz || a == d.ewmh()->_NET_WM_STATE_MAXIMIZED_HORZ;
    }
    // The reply owns the atom array, which is released here after the loop.
    xcb_ewmh_get_atoms_reply_wipe(&states);
    if (hidden) return ShowState::Minimised;
    return vert && horz ? ShowState::Maximised : ShowState::Normal;
}

WindowId owner(WindowId window) {
    if (window == 0) return 0;
    Display d;
    if (xcb_connection_has_error(d.conn())) return 0;
    // Reads one 32-bit item of WM_TRANSIENT_FOR. The value is used only when the property has type
    // WINDOW and format 32; otherwise the window has no owner.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        d.conn(), xcb_get_property(d.conn(), 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr);
    if (!reply) return 0;
    WindowId found = 0;
    if (reply->type == XCB_ATOM_WINDOW && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        std::memcpy(&found, xcb_get_property_value(reply), sizeof found);
    std::free(reply);
    // A window that names itself as its owner is reported as having none.
    return found == window ? 0 : found;
}

void minimise(WindowId window) {
    if (window == 0) return;
    Display d;
    if (!d.managed()) return;
    // ICCCM's request to iconify is a format-32 client message naming the client window. It is
    // sent to the root with the substructure masks, so that the window manager receives it there.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(d.conn(), "WM_CHANGE_STATE");
    event.data.data32[0] = kIconicState;
    xcb_send_event(d.conn(), 0, d.root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // Waits until the server has handled the event before the connection closes at the end of the
    // scope.
    d.sync();
}

void restore(WindowId window, bool maximised) {
    if (window == 0) return;
    Display d;
    if (!d.managed()) return;
    // Source "other" (a pager): window managers honour it without focus-stealing checks, which a
    // request from a program that is about to end would otherwise fail.
    xcb_ewmh_request_change_active_window(d.ewmh(), d.screen(), window, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
                                          XCB_CURRENT_TIME, XCB_NONE);
    // With maximised false, both maximised atoms are removed, so the window comes back Normal even
    // if it was maximised before it was minimised.
    xcb_ewmh_request_change_wm_state(
        d.ewmh(), d.screen(), window, maximised ? XCB_EWMH_WM_STATE_ADD : XCB_EWMH_WM_STATE_REMOVE,
        d.ewmh()->_NET_WM_STATE_MAXIMIZED_VERT, d.ewmh()->_NET_WM_STATE_MAXIMIZED_HORZ,
        XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    d.sync();
}

bool clipboardManagerPresent() {
    Display d;
    if (xcb_connection_has_error(d.conn())) return false;
    // Interning creates CLIPBOARD_MANAGER if no client has done so. A manager is present exactly
    // when some window owns that selection.
    const xcb_atom_t selection = internAtom(d.conn(), "CLIPBOARD_MANAGER");
    if (selection == XCB_NONE) return false;
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(d.conn(), xcb_get_selection_owner(d.conn(), selection), nullptr);
    if (!reply) return false;
    const bool owned = reply->owner != XCB_NONE;
    std::free(reply);
    return owned;
}

} // namespace desktop
