// key_logger: a paste target for the end-to-end tests that writes down every key it receives, as the X
// server delivers it (no toolkit in between that could read modifiers its own way). Plain xcb.
//
//   key_logger CLASS [TITLE]
//
// Opens a small window whose WM_CLASS is CLASS (instance and class) and whose title is TITLE (CLASS
// when not given: two windows of one program differ by their titles), which
// takes the keyboard focus from the window manager. Prints "ready" once the window is mapped, then one
// line per key press: "press KEY MODIFIERS", where KEY is the character of a printable key (its
// keysym without modifiers, "v") or the keysym in hex ("0xffe3" for Control_L), and MODIFIERS the
// modifiers held at the press joined with "+" ("ctrl", "ctrl+shift", "shift+super") or "none"; and one
// line per pointer button pressed in it: "button N".
// Exits when its window is closed or on SIGTERM.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The keysyms of every keycode, the first (unshifted) column only: the key as printed on it.
struct Keymap {
    xcb_keycode_t first = 0;
    int perCode = 0;
    std::vector<xcb_keysym_t> syms;

    explicit Keymap(xcb_connection_t* connection) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        first = setup->min_keycode;
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> reply(
            xcb_get_keyboard_mapping_reply(
                connection, xcb_get_keyboard_mapping(connection, first, uint8_t(count)), nullptr),
            &std::free);
        if (!reply)
            return;
        perCode = reply->keysyms_per_keycode;
        const xcb_keysym_t* data = xcb_get_keyboard_mapping_keysyms(reply.get());
        syms.assign(data, data + xcb_get_keyboard_mapping_keysyms_length(reply.get()));
    }

    std::string name(xcb_keycode_t code) const {
        const size_t index = size_t(code - first) * size_t(perCode);
        const xcb_keysym_t sym = index < syms.size() ? syms[index] : 0;
        if (sym > 0x20 && sym < 0x7f)
            return std::string(1, char(sym));
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", unsigned(sym));
        return hex;
    }
};

std::string modifierNames(uint16_t state) {
    static const struct {
        uint16_t mask;
        const char* name;
    } names[] = {{XCB_MOD_MASK_CONTROL, "ctrl"},
                 {XCB_MOD_MASK_SHIFT, "shift"},
                 {XCB_MOD_MASK_1, "alt"},
                 {XCB_MOD_MASK_4, "super"},
                 {XCB_MOD_MASK_LOCK, "lock"}};
    std::string joined;
    for (const auto& modifier : names) {
        if (!(state & modifier.mask))
            continue;
        if (!joined.empty())
            joined += '+';
        joined += modifier.name;
    }
    return joined.empty() ? "none" : joined;
}

void setText(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
             const std::string& text) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, 8, uint32_t(text.size()),
                        text.data());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: key_logger CLASS [TITLE]\n");
        return 2;
    }
    const std::string windowClass = argv[1];
    const std::string title = argc == 3 ? argv[2] : windowClass;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "key_logger: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const Keymap keymap(connection);

    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                                                        XCB_EVENT_MASK_EXPOSURE |
                                                        XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 100, 100, 320, 120, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);

    // WM_CLASS is "instance\0class\0"; both are CLASS, so a desktop entry's StartupWMClass can name it.
    setText(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, windowClass + '\0' + windowClass + '\0');
    setText(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
    setText(connection, window, atom(connection, "_NET_WM_NAME"), atom(connection, "UTF8_STRING"), title);
    // ICCCM: input = true, so that the window manager gives it the keyboard focus.
    const uint32_t hints[9] = {1u, 1u, 0, 0, 0, 0, 0, 0, 0};
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        9, hints);
    const xcb_atom_t protocols = atom(connection, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(connection, "WM_DELETE_WINDOW");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1,
                        &deleteWindow);
    xcb_map_window(connection, window);
    xcb_flush(connection);

    bool ready = false;
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_EXPOSE && !ready) {
            ready = true;
            std::printf("ready\n");
        } else if (type == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            std::printf("press %s %s\n", keymap.name(press->detail).c_str(),
                        modifierNames(press->state).c_str());
        } else if (type == XCB_BUTTON_PRESS) {
            std::printf("button %u\n", unsigned(reinterpret_cast<xcb_button_press_event_t*>(event)->detail));
        } else if (type == XCB_CLIENT_MESSAGE) {
            const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            if (message->type == protocols && message->data.data32[0] == deleteWindow) {
                std::free(event);
                break;
            }
        } else if (type == XCB_DESTROY_NOTIFY) {
            std::free(event);
            break;
        }
        std::fflush(stdout);
        std::free(event);
    }
    xcb_disconnect(connection);
    return 0;
}
