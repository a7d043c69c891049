#include "linux/services.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linux/app_icons.h"

namespace rizori::linux_shell {

namespace {

std::string take_error(GError* error, const std::string& fallback) {
    if (!error) return fallback;
    std::string text = error->message ? error->message : fallback;
    g_error_free(error);
    return text;
}

GdkPixbuf* decode_png(const EmbeddedIcon& icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, icon.png, icon.length, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

PlatformError write_new_file(const std::string& path, const char* bytes, size_t size) {
    // A file left by an instance that crashed is ours to replace; whatever is there now, even a
    // link, is not followed.
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path + ": " + std::strerror(errno);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const std::string error = path + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(path.c_str());
            return error;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0) return path + ": " + std::strerror(errno);
    return std::nullopt;
}

PlatformError GioOpener::open(const std::string& address,
                              const std::optional<std::string>& program) {
    GError* error = nullptr;
    if (program) {
        // A named program is an installed application (by its desktop id), never a command line.
        std::string id = *program;
        if (!id.ends_with(".desktop")) id += ".desktop";
        GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
        if (!app) return "no installed program " + *program;
        GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
        const gboolean ok = g_app_info_launch_uris(G_APP_INFO(app), &uris, nullptr, &error);
        g_object_unref(app);
        if (!ok) return take_error(error, "cannot open " + address);
        return std::nullopt;
    }
    if (!g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) {
        return take_error(error, "cannot open " + address);
    }
    return std::nullopt;
}

LibnotifyNotifier::~LibnotifyNotifier() {
    if (m_initialised) notify_uninit();
}

PlatformError LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
    if (!m_initialised) {
        if (!notify_init(m_app_name.c_str()))
            return std::string("the notification service is not available");
        m_initialised = true;
    }
    NotifyNotification* note =
        notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    notify_notification_set_app_name(note, m_app_name.c_str());
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown) return take_error(error, "the notification could not be shown");
    return std::nullopt;
}

struct IndicatorTray::Item {
    IndicatorTray* tray;
    std::string id;
    std::function<void(ShellApp&, std::string_view)> handler;
};

IndicatorTray::IndicatorTray(ShellApp& app, std::string id, std::string icon_folder)
    : m_app(app), m_id(std::move(id)), m_icon_folder(std::move(icon_folder)) {}

IndicatorTray::~IndicatorTray() {
    if (m_indicator) g_object_unref(m_indicator);  // takes the item off the bus
    if (m_menu) gtk_widget_destroy(m_menu);
    for (Item* item : m_items) delete item;
    if (!m_icon_path.empty()) unlink(m_icon_path.c_str());
    if (m_own_folder) rmdir(m_icon_folder.c_str());
}

PlatformError IndicatorTray::create(const TrayOptions& options) {
    if (m_indicator) return std::string("the tray icon exists already");
    const Icon& icon = options.icon;
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() !=
            static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
        return std::string("tray icon: malformed image");
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize png_size = 0;
    GError* error = nullptr;
    const gboolean encoded =
        gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) return "tray icon: " + take_error(error, "cannot encode the image");
    if (m_icon_folder.empty()) {
        // Never a shared folder by a name others can guess: a fresh one, made 0700 for us.
        gchar* made = g_dir_make_tmp("rizori-tray-XXXXXX", &error);
        if (!made) {
            g_free(png);
            return "tray icon: " + take_error(error, "no folder for the image");
        }
        m_icon_folder = made;
        m_own_folder = true;
        g_free(made);
    }
    const std::string icon_name = m_id + "-tray";
    const std::string path = m_icon_folder + "/" + icon_name + ".png";
    const PlatformError written = write_new_file(path, png, png_size);
    g_free(png);
    if (written) return "tray icon: " + *written;
    m_icon_path = path;

    m_menu = gtk_menu_new();
    g_object_ref_sink(m_menu);
    for (const TrayMenuItem& entry : options.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
        gtk_widget_set_sensitive(widget, entry.enabled);
        auto* item = new Item{this, entry.id, options.on_menu_event};
        m_items.push_back(item);
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             auto* it = static_cast<Item*>(data);
                             if (it->handler) it->handler(it->tray->m_app, it->id);
                         }),
                         item);
        gtk_menu_shell_append(GTK_MENU_SHELL(m_menu), widget);
    }
    gtk_widget_show_all(m_menu);

    AppIndicator* indicator = app_indicator_new_with_path(m_id.c_str(), icon_name.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                          m_icon_folder.c_str());
    if (!indicator) return std::string("tray icon: the indicator could not be made");
    m_indicator = G_OBJECT(indicator);
    app_indicator_set_menu(indicator, GTK_MENU(m_menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::nullopt;
}

std::optional<Icon> EmbeddedIconLoader::load(int width, int height) {
    const std::span<const EmbeddedIcon> icons = embedded_icons();
    if (icons.empty() || width <= 0 || height <= 0) return std::nullopt;
    // The smallest image that is at least as large, else the largest: scaling down stays sharp.
    const EmbeddedIcon* best = &icons.back();
    for (const EmbeddedIcon& icon : icons) {
        if (icon.size >= std::max(width, height)) {
            best = &icon;
            break;
        }
    }
    GdkPixbuf* decoded = decode_png(*best);
    if (!decoded) return std::nullopt;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(decoded, width, height, GDK_INTERP_BILINEAR);
    g_object_unref(decoded);
    if (!scaled) return std::nullopt;
    GdkPixbuf* rgba =
        gdk_pixbuf_get_has_alpha(scaled) ? scaled : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    if (rgba != scaled) g_object_unref(scaled);
    Icon out;
    out.width = gdk_pixbuf_get_width(rgba);
    out.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        std::copy_n(
            pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(out.width) * 4,
            out.rgba.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * out.width * 4));
    }
    g_object_unref(rgba);
    return out;
}

GList* embedded_icon_pixbufs() {
    GList* list = nullptr;
    for (const EmbeddedIcon& icon : embedded_icons()) {
        if (GdkPixbuf* pixbuf = decode_png(icon)) list = g_list_append(list, pixbuf);
    }
    return list;
}

}  // namespace rizori::linux_shell
