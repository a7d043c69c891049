#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "core/platform.h"

namespace rizori::linux_shell {

// Writes a new file of ours (0600): replaces a file at `path` but never follows a link there.
PlatformError write_new_file(const std::string& path, const char* bytes, size_t size);

// How long a request to another process may take before the page hears that it failed.
inline constexpr guint k_request_timeout_ms = 10000;

// A variable the shell sets for its own web processes only: the programs it opens (the
// browser above all) get the environment the shell was started with.
void keep_from_opened_programs(const char* name);

// Opens addresses with the desktop's default program through GIO's asynchronous launch.
class GioOpener : public Opener {
  public:
    void open(const std::string& address, const std::optional<std::string>& program,
              Completion done) override;
};

// Desktop notifications: one asynchronous Notify call to org.freedesktop.Notifications on the
// session bus, so a service that never answers holds up nothing but its own answer.
class DBusNotifier : public Notifier {
  public:
    explicit DBusNotifier(std::string app_name, guint timeout_ms = k_request_timeout_ms)
        : m_app_name(std::move(app_name)), m_timeout_ms(timeout_ms) {}
    // The desktop has no per-program permission.
    bool permission_granted() override { return true; }
    void notify(const std::string& title, const std::string& body, Completion done) override;

  private:
    std::string m_app_name;
    guint m_timeout_ms;
};

class XdgAutostartStore;

// Runs the autostart store's file work on a worker thread of its own, one request after the
// other, and answers on the event loop; a request that takes longer than the time-out fails
// (a home folder on a hung network share must not freeze the window).
class BackgroundLaunchAtLogin : public LaunchAtLoginStore {
  public:
    BackgroundLaunchAtLogin(std::shared_ptr<XdgAutostartStore> store,
                            guint timeout_ms = k_request_timeout_ms);
    ~BackgroundLaunchAtLogin() override;
    BackgroundLaunchAtLogin(const BackgroundLaunchAtLogin&) = delete;
    BackgroundLaunchAtLogin& operator=(const BackgroundLaunchAtLogin&) = delete;

    void read(std::function<void(std::optional<std::string>)> done) override;
    void write(const std::string& entry, Completion done) override;
    void remove(Completion done) override;

  private:
    struct Job;
    void post(std::function<PlatformError(XdgAutostartStore&)> work, Completion done);
    std::shared_ptr<XdgAutostartStore> m_store;
    guint m_timeout_ms;
    GThreadPool* m_pool = nullptr;
};

// The icon name the tray falls back on when it cannot write its image: the one `make install`
// puts into the hicolor theme.
inline constexpr const char* k_theme_icon = "rizori";

// The tray icon: a StatusNotifierItem and its dbusmenu menu served over GDBus on the session
// bus, registered with the StatusNotifierWatcher whenever one owns its name (so a panel that
// starts later still gets the item). The icon is written as a PNG into our private runtime
// folder because the item names its icon by file. Without such a folder (empty `icon_folder`),
// or when the file cannot be written there, it makes a fresh one of its own and removes it at
// the end; when that fails too, the item shows the theme's icon.
class StatusNotifierTray : public Tray {
  public:
    StatusNotifierTray(ShellApp& app, std::string id, std::string icon_folder, std::ostream& err);
    ~StatusNotifierTray() override;
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    PlatformError create(const TrayOptions& options) override;

    // The object paths of the item and of its menu on our bus connection.
    static constexpr const char* k_item_path = "/StatusNotifierItem";
    static constexpr const char* k_menu_path = "/StatusNotifierItem/Menu";

  private:
    struct Bus;
    PlatformError write_icon(const Icon& icon, const std::string& name);
    ShellApp& m_app;
    std::string m_id;
    std::string m_icon_folder;
    std::ostream& m_err;
    std::string m_icon_path;
    bool m_own_folder = false;
    // Shared with the bus callbacks, which may come after the tray is gone.
    std::shared_ptr<Bus> m_bus;
};

// The application icon embedded in the executable, in all its sizes.
class EmbeddedIconLoader : public IconLoader {
  public:
    // Linux has no system icon metric; 32 matches the common tray and title-bar size.
    int system_icon_width() override { return 32; }
    int system_icon_height() override { return 32; }
    std::optional<Icon> load(int width, int height) override;
};

// Every embedded size, for the windows' default icon list (largest last).
GList* embedded_icon_pixbufs();

}  // namespace rizori::linux_shell
