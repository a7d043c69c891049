#pragma once

// The facilities the shell core needs from a window system. Each is one small interface so
// a backend implements them one by one and tests replace them with fakes.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rizori {

class DeepLinkService;

// An error text from the platform; nothing means success.
using PlatformError = std::optional<std::string>;

// One window of the application.
class Window {
  public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    // Makes the window visible; a minimized window stays minimized.
    virtual PlatformError show() = 0;
    // Does nothing for a hidden, minimized or already foreground window.
    virtual PlatformError set_focus() = 0;
};

// The running application as the shell's handlers see it.
class ShellApp {
  public:
    virtual ~ShellApp() = default;
    virtual Window* find_window(std::string_view label) = 0;
    // Queued: the event loop ends with `code` after the current handler returns.
    virtual void request_exit(int code) = 0;
    // Sends an event to every page listener; `payload_json` is JSON text.
    virtual PlatformError emit(std::string_view event, const std::string& payload_json) = 0;
    // The link service, or nullptr when it is not configured.
    virtual DeepLinkService* deep_links() = 0;
};

// Calls a page function that the page registered under `callback_id`.
class PageChannel {
  public:
    virtual ~PageChannel() = default;
    virtual PlatformError call_page(std::string_view window_label, uint64_t callback_id,
                                    const std::string& payload_json) = 0;
};

// The answer of a request that reaches another process or the disk. Called exactly once, maybe
// at once, maybe later from the event loop: such a request never holds up the loop.
using Completion = std::function<void(PlatformError)>;

// Hands an address to the system's default program (or to `program` when named).
class Opener {
  public:
    virtual ~Opener() = default;
    virtual void open(const std::string& address, const std::optional<std::string>& program,
                      Completion done) = 0;
};

// Where the launch-at-login entry lives; the entry's text comes from the core.
class LaunchAtLoginStore {
  public:
    virtual ~LaunchAtLoginStore() = default;
    // The stored entry, if any.
    virtual void read(std::function<void(std::optional<std::string>)> done) = 0;
    virtual void write(const std::string& entry, Completion done) = 0;
    virtual void remove(Completion done) = 0;
};

class Notifier {
  public:
    virtual ~Notifier() = default;
    virtual bool permission_granted() = 0;
    virtual void notify(const std::string& title, const std::string& body, Completion done) = 0;
};

enum class ShortcutState { pressed, released };

class GlobalShortcuts {
  public:
    virtual ~GlobalShortcuts() = default;
    // `on_event` receives the platform's number for the shortcut and the key state.
    virtual PlatformError register_shortcut(
        const std::string& accelerator,
        std::function<void(uint32_t id, ShortcutState)> on_event) = 0;
    virtual PlatformError unregister_shortcut(const std::string& accelerator) = 0;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

struct TrayOptions {
    std::vector<TrayMenuItem> menu;
    Icon icon;
    std::function<void(ShellApp&, std::string_view item_id)> on_menu_event;
};

class Tray {
  public:
    virtual ~Tray() = default;
    // The icon lives until the program exits.
    virtual PlatformError create(const TrayOptions& options) = 0;
};

// Transport between a second start and the running instance.
class SingleInstanceTransport {
  public:
    virtual ~SingleInstanceTransport() = default;
    // True for the first instance, which from then on receives hand-overs through `receiver`.
    virtual bool claim(std::function<void(uint32_t tag, std::string_view data)> receiver) = 0;
    // Second start: delivers one message to the first instance; failures are swallowed.
    virtual void send(uint32_t tag, std::string_view data) = 0;
};

// Loads the application icon for the default window icon.
class IconLoader {
  public:
    virtual ~IconLoader() = default;
    virtual int system_icon_width() = 0;
    virtual int system_icon_height() = 0;
    virtual std::optional<Icon> load(int width, int height) = 0;
};

}  // namespace rizori
