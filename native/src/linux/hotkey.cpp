/*
 * Turns accelerator texts into passive key grabs on the X root window and reports their presses
 * and releases to handlers. Registration parses the text, resolves it to a keycode and an X
 * modifier mask, grabs the key once per lock-modifier combination and stores a record in m_grabs.
 * A GDK filter on the root window, installed with the first successful registration, then matches
 * raw key events against those records. Registering needs an X11 display and a root window.
 */
#include "linux/hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include "linux/accelerator.h"

namespace rizori::linux_shell {

namespace {

// Null when there is no default display or when GDK runs on another backend such as Wayland, where
// Xlib calls have no connection to work on.
Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return GDK_DISPLAY_XDISPLAY(display);
}

// Alt and Super are taken to sit on Mod1 and Mod4, the usual X layout. Control with Alt gives
// ControlMask | Mod1Mask, that is 4 | 8 = 12.
unsigned x_modifiers(unsigned ours) {
    unsigned mask = 0;
    if (ours & k_mod_shift) mask |= ShiftMask;
    if (ours & k_mod_control) mask |= ControlMask;
    if (ours & k_mod_alt) mask |= Mod1Mask;
    if (ours & k_mod_super) mask |= Mod4Mask;
    return mask;
}

unsigned modifier_of(Display* dpy, KeySym keysym) { return XkbKeysymToModifiers(dpy, keysym); }

}  // namespace

X11GlobalShortcuts::X11GlobalShortcuts() {
    if (GdkScreen* screen = gdk_screen_get_default()) m_root = gdk_screen_get_root_window(screen);
}

X11GlobalShortcuts::~X11GlobalShortcuts() {
    // Every stored grab is released before the filter goes. The filter holds a raw pointer to this
    // object, so it must be removed with the same function and data pair it was added with.
    for (auto& [text, grab] : m_grabs) grab_all(grab.keycode, grab.modifiers, false);
    if (m_filter_installed && m_root)
        gdk_window_remove_filter(m_root, &X11GlobalShortcuts::filter, this);
}

// Builds every on/off combination of the lock modifiers, since X matches a passive grab on the
// exact modifier state. With Caps Lock on 2, Num Lock on 16 and Scroll Lock unmapped, the result
// is 0, 2, 16 and 18.
std::vector<unsigned> X11GlobalShortcuts::lock_variants() const {
    Display* dpy = x_display();
    const unsigned locks[] = {LockMask, modifier_of(dpy, XK_Num_Lock),
                              modifier_of(dpy, XK_Scroll_Lock)};
    std::vector<unsigned> masks;
    unsigned distinct[3];
    int count = 0;
    for (unsigned lock : locks) {
        // A lock without a modifier yields 0, and two locks may share one bit. Skipping both cases
        // keeps the list free of repeated masks, which would grab the same combination twice.
        bool seen = lock == 0;
        for (int i = 0; i < count; ++i) seen = seen || distinct[i] == lock;
        if (!seen) distinct[count++] = lock;
    }
    for (int bits = 0; bits < (1 << count); ++bits) {
        unsigned mask = 0;
        for (int i = 0; i < count; ++i) {
            if (bits & (1 << i)) mask |= distinct[i];
        }
        masks.push_back(mask);
    }
    return masks;
}

// Grabs or releases one key in all its lock variants. A single refused variant makes the result
// false while the others stay in place, so a caller whose grab failed has to release them again.
bool X11GlobalShortcuts::grab_all(int keycode, unsigned modifiers, bool grab) {
    Display* dpy = x_display();
    if (!dpy || !m_root) return false;
    GdkDisplay* display = gdk_display_get_default();
    const ::Window root = GDK_WINDOW_XID(m_root);
    gdk_x11_display_error_trap_push(display);
    for (unsigned lock : lock_variants()) {
        if (grab) {
            XGrabKey(dpy, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
        } else {
            XUngrabKey(dpy, keycode, modifiers | lock, root);
        }
    }
    // A refused XGrabKey is reported by an asynchronous error. The sync makes the server handle
    // all requests while the trap is still in place, so the popped code covers every variant.
    XSync(dpy, False);
    return gdk_x11_display_error_trap_pop(display) == 0;
}

PlatformError X11GlobalShortcuts::register_shortcut(
    const std::string& accelerator, std::function<void(uint32_t, ShortcutState)> on_event) {
    Display* dpy = x_display();
    if (!dpy || !m_root) return std::string("global shortcuts need an X11 display");
    const std::optional<Accelerator> parsed = parse_accelerator(accelerator);
    if (!parsed) return "invalid shortcut: " + accelerator;
    const KeySym keysym = XStringToKeysym(parsed->keysym.c_str());
    const int keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy, keysym);
    // Keycode 0 means no key carries the symbol. It must not reach XGrabKey, where 0 is AnyKey and
    // would grab the whole keyboard.
    if (keycode == 0) return "no key for shortcut " + accelerator + " on this keyboard";
    const unsigned modifiers = x_modifiers(parsed->modifiers);

    if (auto existing = m_grabs.find(accelerator); existing != m_grabs.end()) {
        // Registered again (a reloaded page): the grab stays ours, the new handler takes over.
        existing->second.on_event = std::move(on_event);
        return std::nullopt;
    }
    if (!grab_all(keycode, modifiers, true)) {
        grab_all(keycode, modifiers, false);  // drop the variants we did get
        return "shortcut " + accelerator + " is already in use by another program";
    }
    if (!m_filter_installed) {
        // Key repeat would otherwise send a release before every repeated press.
        XkbSetDetectableAutoRepeat(dpy, True, nullptr);
        gdk_window_add_filter(m_root, &X11GlobalShortcuts::filter, this);
        m_filter_installed = true;
    }
    Grab grab;
    // Ids start at 1 and rise with each new grab. Registering the same text again keeps the old
    // id, because that path returns earlier.
    grab.id = m_next_id++;
    grab.keycode = keycode;
    grab.modifiers = modifiers;
    grab.on_event = std::move(on_event);
    m_grabs.emplace(accelerator, std::move(grab));
    return std::nullopt;
}

PlatformError X11GlobalShortcuts::unregister_shortcut(const std::string& accelerator) {
    auto it = m_grabs.find(accelerator);
    // Releasing an unknown accelerator counts as success, so callers may repeat the call.
    if (it == m_grabs.end()) return std::nullopt;
    grab_all(it->second.keycode, it->second.modifiers, false);
    m_grabs.erase(it);
    return std::nullopt;
}

GdkFilterReturn X11GlobalShortcuts::filter(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11GlobalShortcuts*>(data);
    const XEvent* event = static_cast<XEvent*>(raw);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    unsigned ignored = 0;
    for (unsigned lock : self->lock_variants()) ignored |= lock;
    // Drops lock bits and mouse button bits so that only the four shortcut modifiers are compared.
    // Control with Num Lock on arrives as 4 | 16 = 20 and becomes 4, equal to a grab on
    // ControlMask.
    const unsigned state = key.state & ~ignored & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (auto& [text, grab] : self->m_grabs) {
        if (static_cast<int>(key.keycode) != grab.keycode) continue;
        if (event->type == KeyPress) {
            if (state != grab.modifiers || grab.down) continue;  // held keys repeat; report once
            grab.down = true;
            // The handler is copied and the function returns right after the call, since a handler
            // may unregister its own shortcut and so erase this grab from the map being walked.
            auto on_event = grab.on_event;
            const uint32_t id = grab.id;
            if (on_event) on_event(id, ShortcutState::pressed);
            return GDK_FILTER_REMOVE;
        }
        if (!grab.down) continue;
        // Released whatever modifiers are still held: the grab is active until the key goes up.
        grab.down = false;
        auto on_event = grab.on_event;
        const uint32_t id = grab.id;
        if (on_event) on_event(id, ShortcutState::released);
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace rizori::linux_shell
