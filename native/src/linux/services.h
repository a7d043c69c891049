#pragma once

#include <gtk/gtk.h>

#include <string>

#include "core/platform.h"

namespace rizori::linux_shell {

// Writes a new file of ours (0600): replaces a file at `path` but never follows a link there.
PlatformError write_new_file(const std::string& path, const char* bytes, size_t size);

// Opens addresses with the desktop's default program through GIO.
class GioOpener : public Opener {
  public:
    PlatformError open(const std::string& address,
                       const std::optional<std::string>& program) override;
};

// Desktop notifications through libnotify.
class LibnotifyNotifier : public Notifier {
  public:
    explicit LibnotifyNotifier(std::string app_name) : m_app_name(std::move(app_name)) {}
    ~LibnotifyNotifier() override;
    bool permission_granted() override {
        return true;
    }  // the desktop has no per-program permission
    PlatformError notify(const std::string& title, const std::string& body) override;

  private:
    std::string m_app_name;
    bool m_initialised = false;
};

// The tray icon over StatusNotifierItem (libayatana-appindicator), with the icon written as a
// PNG into our private runtime folder because the indicator takes icons by file. Without such a
// folder (empty `icon_folder`) it makes a fresh one of its own and removes it at the end.
class IndicatorTray : public Tray {
  public:
    IndicatorTray(ShellApp& app, std::string id, std::string icon_folder);
    ~IndicatorTray() override;
    IndicatorTray(const IndicatorTray&) = delete;
    IndicatorTray& operator=(const IndicatorTray&) = delete;

    PlatformError create(const TrayOptions& options) override;

  private:
    struct Item;
    ShellApp& m_app;
    std::string m_id;
    std::string m_icon_folder;
    std::string m_icon_path;
    bool m_own_folder = false;
    GObject* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    std::vector<Item*> m_items;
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
