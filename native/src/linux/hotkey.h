#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <map>
#include <string>

#include "core/platform.h"

namespace rizori::linux_shell {

// System-wide shortcuts as passive key grabs on the X root window, in every combination of the
// lock modifiers (Caps Lock, Num Lock, Scroll Lock) so the shortcut works whatever lock is on.
class X11GlobalShortcuts : public GlobalShortcuts {
  public:
    X11GlobalShortcuts();
    ~X11GlobalShortcuts() override;
    X11GlobalShortcuts(const X11GlobalShortcuts&) = delete;
    X11GlobalShortcuts& operator=(const X11GlobalShortcuts&) = delete;

    PlatformError register_shortcut(
        const std::string& accelerator,
        std::function<void(uint32_t id, ShortcutState)> on_event) override;
    PlatformError unregister_shortcut(const std::string& accelerator) override;

  private:
    struct Grab {
        uint32_t id = 0;
        int keycode = 0;
        unsigned modifiers = 0;  // X modifier mask
        bool down = false;
        std::function<void(uint32_t, ShortcutState)> on_event;
    };

    static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
    bool grab_all(int keycode, unsigned modifiers, bool grab);
    std::vector<unsigned> lock_variants() const;

    GdkWindow* m_root = nullptr;
    bool m_filter_installed = false;
    uint32_t m_next_id = 1;
    std::map<std::string, Grab> m_grabs;  // by the accelerator text the page used
};

}  // namespace rizori::linux_shell
