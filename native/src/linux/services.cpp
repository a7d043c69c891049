#include "linux/services.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "linux/app_icons.h"
#include "linux/autostart.h"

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

namespace {

// Hands one answer to `done`: the first of the request's own and the time-out's. Shared by the
// request's callback and the timer, whichever comes second finds it answered.
struct OnceAnswer {
    Completion done;
    guint timer = 0;

    static std::shared_ptr<OnceAnswer> start(Completion done, guint timeout_ms,
                                             std::string timeout_text) {
        auto once = std::make_shared<OnceAnswer>();
        once->done = std::move(done);
        struct Timer {
            std::weak_ptr<OnceAnswer> once;
            std::string text;
        };
        once->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, timeout_ms,
            +[](gpointer data) {
                auto* timer = static_cast<Timer*>(data);
                if (auto once = timer->once.lock()) {
                    once->timer = 0;
                    once->answer(timer->text);
                }
                return G_SOURCE_REMOVE;
            },
            new Timer{once, std::move(timeout_text)},
            +[](gpointer data) { delete static_cast<Timer*>(data); });
        return once;
    }

    void answer(PlatformError error) {
        if (timer) g_source_remove(timer);
        timer = 0;
        if (!done) return;
        Completion callback = std::move(done);
        done = nullptr;
        callback(std::move(error));
    }
};

// The user data of a GIO callback: owns a reference to the answer until the call ends.
using AnswerRef = std::shared_ptr<OnceAnswer>;

void finish_launch(GObject* source, GAsyncResult* result, gpointer data, bool named) {
    std::unique_ptr<AnswerRef> once(static_cast<AnswerRef*>(data));
    GError* error = nullptr;
    const gboolean ok = named ? g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)
                              : g_app_info_launch_default_for_uri_finish(result, &error);
    (*once)->answer(ok ? PlatformError() : take_error(error, "cannot open the address"));
}

std::vector<std::string>& own_variables() {
    static std::vector<std::string> names;
    return names;
}

// Null when nothing is to be kept back: GIO then passes the whole environment on.
GAppLaunchContext* launch_context() {
    if (own_variables().empty()) return nullptr;
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : own_variables())
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

}  // namespace

void keep_from_opened_programs(const char* name) { own_variables().emplace_back(name); }

void GioOpener::open(const std::string& address, const std::optional<std::string>& program,
                     Completion done) {
    auto once = OnceAnswer::start(std::move(done), k_request_timeout_ms,
                                  "the system took too long to open " + address);
    if (program) {
        // A named program is an installed application (by its desktop id), never a command line.
        std::string id = *program;
        if (!id.ends_with(".desktop")) id += ".desktop";
        GDesktopAppInfo* app = g_desktop_app_info_new(id.c_str());
        if (!app) return once->answer("no installed program " + *program);
        GList uris{const_cast<char*>(address.c_str()), nullptr, nullptr};
        GAppLaunchContext* launch = launch_context();
        g_app_info_launch_uris_async(
            G_APP_INFO(app), &uris, launch, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                finish_launch(source, result, data, true);
            },
            new AnswerRef(once));
        if (launch) g_object_unref(launch);
        g_object_unref(app);
        return;
    }
    GAppLaunchContext* launch = launch_context();
    g_app_info_launch_default_for_uri_async(
        address.c_str(), launch, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            finish_launch(source, result, data, false);
        },
        new AnswerRef(once));
    if (launch) g_object_unref(launch);
}

void DBusNotifier::notify(const std::string& title, const std::string& body, Completion done) {
    struct Call {
        AnswerRef once;
        GVariant* parameters;
        guint timeout_ms;
    };
    auto once = OnceAnswer::start(std::move(done), m_timeout_ms + 1000,
                                  "the notification service did not answer");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    GVariant* parameters = g_variant_ref_sink(
        g_variant_new("(susss@asa{sv}i)", m_app_name.c_str(), 0u, "", title.c_str(), body.c_str(),
                      g_variant_new_strv(nullptr, 0), &hints, -1));
    // Even the bus connection is made without waiting.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (!bus) {
                g_variant_unref(call->parameters);
                return call->once->answer(
                    take_error(error, "the notification service is not available"));
            }
            g_dbus_connection_call(
                bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                "org.freedesktop.Notifications", "Notify", call->parameters, G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(call->timeout_ms), nullptr,
                +[](GObject* source, GAsyncResult* res, gpointer ref) {
                    std::unique_ptr<AnswerRef> answer(static_cast<AnswerRef*>(ref));
                    GError* call_error = nullptr;
                    GVariant* reply =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &call_error);
                    if (reply) g_variant_unref(reply);
                    (*answer)->answer(
                        reply ? PlatformError()
                              : take_error(call_error, "the notification could not be shown"));
                },
                new AnswerRef(call->once));
            g_variant_unref(call->parameters);
            g_object_unref(bus);
        },
        new Call{once, parameters, m_timeout_ms});
}

struct BackgroundLaunchAtLogin::Job {
    std::shared_ptr<XdgAutostartStore> store;
    std::function<PlatformError(XdgAutostartStore&)> work;
    AnswerRef once;
    PlatformError result;
};

BackgroundLaunchAtLogin::BackgroundLaunchAtLogin(std::shared_ptr<XdgAutostartStore> store,
                                                 guint timeout_ms)
    : m_store(std::move(store)), m_timeout_ms(timeout_ms) {
    // One thread: the requests of the page take effect in the order it made them.
    m_pool = g_thread_pool_new(
        +[](gpointer data, gpointer) {
            auto* job = static_cast<Job*>(data);
            job->result = job->work(*job->store);
            // The answer goes to the event loop's thread.
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_DEFAULT,
                +[](gpointer raw) {
                    std::unique_ptr<Job> done(static_cast<Job*>(raw));
                    done->once->answer(std::move(done->result));
                    return G_SOURCE_REMOVE;
                },
                job, nullptr);
        },
        nullptr, 1, FALSE, nullptr);
}

BackgroundLaunchAtLogin::~BackgroundLaunchAtLogin() {
    // A request stuck on the disk is not waited for; it holds its own share of the store.
    if (m_pool) g_thread_pool_free(m_pool, TRUE, FALSE);
}

void BackgroundLaunchAtLogin::post(std::function<PlatformError(XdgAutostartStore&)> work,
                                   Completion done) {
    auto once = OnceAnswer::start(std::move(done), m_timeout_ms,
                                  "the autostart folder took too long to answer");
    auto* job = new Job{m_store, std::move(work), once, std::nullopt};
    GError* error = nullptr;
    if (!g_thread_pool_push(m_pool, job, &error)) {
        delete job;
        once->answer(take_error(error, "cannot start the autostart request"));
    }
}

void BackgroundLaunchAtLogin::read(std::function<void(std::optional<std::string>)> done) {
    auto entry = std::make_shared<std::optional<std::string>>();
    post(
        [entry](XdgAutostartStore& store) {
            *entry = store.read();
            return PlatformError();
        },
        // A read that fails or times out reads as no entry, as a missing file does.
        [entry, done = std::move(done)](PlatformError error) {
            done(error ? std::nullopt : *entry);
        });
}

void BackgroundLaunchAtLogin::write(const std::string& entry, Completion done) {
    post([entry](XdgAutostartStore& store) { return store.write(entry); }, std::move(done));
}

void BackgroundLaunchAtLogin::remove(Completion done) {
    post([](XdgAutostartStore& store) { return store.remove(); }, std::move(done));
}

struct IndicatorTray::Item {
    IndicatorTray* tray;
    std::string id;
    std::function<void(ShellApp&, std::string_view)> handler;
};

IndicatorTray::IndicatorTray(ShellApp& app, std::string id, std::string icon_folder,
                             std::ostream& err)
    : m_app(app), m_id(std::move(id)), m_icon_folder(std::move(icon_folder)), m_err(err) {}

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
    // The indicator takes its image by file. Without one (a full or read-only runtime folder)
    // the item still comes up, with the icon of the installed theme, if any.
    std::string icon_name = m_id + "-tray";
    if (const PlatformError written = write_icon(icon, icon_name)) {
        m_err << "tray icon: " << *written << "; showing the theme's icon \"" << k_theme_icon
              << "\" instead\n";
        icon_name = k_theme_icon;
    }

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

    AppIndicator* indicator =
        m_icon_path.empty() ? app_indicator_new(m_id.c_str(), icon_name.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                            : app_indicator_new_with_path(m_id.c_str(), icon_name.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                          m_icon_folder.c_str());
    if (!indicator) return std::string("tray icon: the indicator could not be made");
    m_indicator = G_OBJECT(indicator);
    app_indicator_set_menu(indicator, GTK_MENU(m_menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return std::nullopt;
}

PlatformError IndicatorTray::write_icon(const Icon& icon, const std::string& name) {
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                 icon.height, icon.width * 4, nullptr, nullptr);
    gchar* png = nullptr;
    gsize png_size = 0;
    GError* error = nullptr;
    const gboolean encoded =
        gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!encoded) return take_error(error, "cannot encode the image");
    // The private runtime folder first, then a fresh folder of our own: never a shared folder
    // by a name others can guess.
    PlatformError failure;
    for (bool own : {false, true}) {
        if (!own && m_icon_folder.empty()) continue;
        std::string folder = m_icon_folder;
        if (own) {
            gchar* made = g_dir_make_tmp("rizori-tray-XXXXXX", &error);
            if (!made) {
                failure = take_error(error, "no folder for the image");
                break;
            }
            folder = made;
            g_free(made);
        }
        const std::string path = folder + "/" + name + ".png";
        failure = write_new_file(path, png, png_size);
        if (!failure) {
            m_icon_folder = folder;
            m_icon_path = path;
            m_own_folder = own;
            break;
        }
        if (own) rmdir(folder.c_str());
    }
    g_free(png);
    return failure;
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
