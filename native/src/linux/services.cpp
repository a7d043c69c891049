/*
 * Connects the application to the desktop through GIO and D-Bus: it opens addresses, shows
 * notifications, handles the autostart entry, serves a tray item with its menu, and decodes the
 * built-in icons. Opening, notifying and autostart wrap the caller's Completion in a OnceAnswer,
 * so that either the outcome or a time-out reaches it, not both. The tray keeps its state in a
 * shared Bus that callbacks reach through weak references, so one that arrives after the tray is
 * gone finds nothing to touch. The asynchronous parts need a running main loop.
 */
#include "linux/services.h"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "linux/app_icons.h"
#include "linux/autostart.h"

namespace rizori::linux_shell {

namespace {

// Takes ownership of `error` and frees it, so whatever else is needed from it, such as its code,
// has to be read before this call. A null error, or one without a message, gives `fallback`.
std::string take_error(GError* error, const std::string& fallback) {
    if (!error) return fallback;
    std::string text = error->message ? error->message : fallback;
    g_error_free(error);
    return text;
}

// Gives a reference the caller must release, or null when the bytes can't be decoded as a PNG.
GdkPixbuf* decode_png(const EmbeddedIcon& icon) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, icon.png, icon.length, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        // The pixbuf belongs to the loader, which is released below; without a reference of our
        // own the result would dangle.
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        // A loader has to be closed before its last reference goes, also when writing to it
        // failed.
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
    // O_EXCL makes the open fail if the name was taken again after the unlink above, so the bytes
    // go only into a file created here. Mode 0600 leaves it to this user alone.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path + ": " + std::strerror(errno);
    size_t done = 0;
    // One write may take less than it was offered: of 10000 bytes the first call may store 4096,
    // and the next then starts at offset 4096 with 5904 left. An interrupted call is repeated. A
    // result of 0 sets no errno and would not advance the loop, so it is reported as EIO.
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The text is made before close and unlink, because both may overwrite errno.
            const std::string error = path + ": " + std::strerror(n < 0 ? errno : EIO);
            close(fd);
            unlink(path.c_str());
            return error;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as well.
    if (close(fd) != 0) return path + ": " + std::strerror(errno);
    return std::nullopt;
}

namespace {

// Hands one answer to `done`: the first of the request's own and the time-out's. Shared by the
// request's callback and the timer, whichever comes second finds it answered.
struct OnceAnswer {
    // Empty once the answer has been given, which is how a late second answer is recognised.
    Completion done;
    // The id of the pending time-out source, or 0 when none is pending.
    guint timer = 0;

    static std::shared_ptr<OnceAnswer> start(Completion done, guint timeout_ms,
                                             std::string timeout_text) {
        auto once = std::make_shared<OnceAnswer>();
        once->done = std::move(done);
        // The timer refers to the answer weakly, so it doesn't keep it alive by itself. If every
        // other reference goes without an answer, the timer finds nothing and calls nobody.
        struct Timer {
            std::weak_ptr<OnceAnswer> once;
            std::string text;
        };
        once->timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, timeout_ms,
            +[](gpointer data) {
                auto* timer = static_cast<Timer*>(data);
                if (auto once = timer->once.lock()) {
                    // This source ends by returning G_SOURCE_REMOVE, so its id is cleared first;
                    // otherwise answer() would try to remove it as well.
                    once->timer = 0;
                    once->answer(timer->text);
                }
                return G_SOURCE_REMOVE;
            },
            new Timer{once, std::move(timeout_text)},
            +[](gpointer data) { delete static_cast<Timer*>(data); });
        return once;
    }

    // A null error means success. `timer` and `done` have no lock, so this must run on the thread
    // whose main loop runs the timer.
    void answer(PlatformError error) {
        if (timer) g_source_remove(timer);
        timer = 0;
        if (!done) return;
        // The callback is moved out before it runs, so an answer given from inside it finds `done`
        // empty and returns. The explicit null is needed because a moved-from std::function is not
        // guaranteed to be empty.
        Completion callback = std::move(done);
        done = nullptr;
        callback(std::move(error));
    }
};

// The user data of a GIO callback: owns a reference to the answer until the call ends.
using AnswerRef = std::shared_ptr<OnceAnswer>;

// The common end of both ways to launch. GIO pairs each start function with its own finish
// function, and `named` tells which pair `result` comes from. It takes over `data`, so the
// AnswerRef allocated for the call is freed here even when the time-out has already answered.
void finish_launch(GObject* source, GAsyncResult* result, gpointer data, bool named) {
    std::unique_ptr<AnswerRef> once(static_cast<AnswerRef*>(data));
    GError* error = nullptr;
    const gboolean ok = named ? g_app_info_launch_uris_finish(G_APP_INFO(source), result, &error)
                              : g_app_info_launch_default_for_uri_finish(result, &error);
    (*once)->answer(ok ? PlatformError() : take_error(error, "cannot open the address"));
}

// A static inside a function exists from its first use, so names can be added regardless of the
// order in which the program's global objects are set up.
std::vector<std::string>& own_variables() {
    static std::vector<std::string> names;
    return names;
}

// Null when nothing is to be kept back: GIO then passes the whole environment on.
GAppLaunchContext* launch_context() {
    if (own_variables().empty()) return nullptr;
    GAppLaunchContext* context = g_app_launch_context_new();
    // The names are removed only from the environment handed to the launched program; this process
    // keeps its own variables. The caller releases the context.
    for (const std::string& name : own_variables())
        g_app_launch_context_unsetenv(context, name.c_str());
    return context;
}

}  // namespace

// This affects launches begun after the call, since a context is built anew for each one. A name
// given twice is simply unset twice.
void keep_from_opened_programs(const char* name) { own_variables().emplace_back(name); }

// The time-out only ends the waiting and does not cancel the launch: the address may still open
// after the caller was told that it took too long. A program that isn't installed is answered at
// once, before anything is launched.
void GioOpener::open(const std::string& address, const std::optional<std::string>& program,
                     Completion done) {
    auto once = OnceAnswer::start(std::move(done), k_request_timeout_ms,
                                  "the system took too long to open " + address);
    if (program) {
        // A named program is an installed application (by its desktop id), never a command line.
        std::string id = *program;
        // Both forms of the id are accepted: "viewer" and "viewer.desktop" look up the same
        // desktop entry.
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
        // The pending call holds its own references to the program and the context, so ours can be
        // given back without waiting for it.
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

// Works in two asynchronous steps: the session bus is fetched, then Notify is called on it. `Call`
// carries the answer, the message and the time-out from the first step to the second.
void DBusNotifier::notify(const std::string& title, const std::string& body, Completion done) {
    struct Call {
        AnswerRef once;
        GVariant* parameters;
        guint timeout_ms;
    };
    // The outer limit is one second longer than that of the D-Bus call. With m_timeout_ms at 5000
    // the call gives up 5000 ms after it was sent, and this timer 6000 ms after the start. When
    // the bus is there quickly, a silent service is therefore reported by the call's own error;
    // the outer timer also covers a connection that doesn't come.
    auto once = OnceAnswer::start(std::move(done), m_timeout_ms + 1000,
                                  "the notification service did not answer");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // In order: the application's name, 0 to show a new notification instead of replacing one, no
    // icon, the title, the body, no actions, no hints, and -1 to leave the display time to the
    // service. Sinking the floating reference keeps the value ours until the bus arrives, so both
    // branches of the callback have to release it.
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
                    // The id inside the reply isn't needed. After this line `reply` is only tested
                    // for null as a sign of success, and its contents are no longer read.
                    if (reply) g_variant_unref(reply);
                    (*answer)->answer(
                        reply ? PlatformError()
                              : take_error(call_error, "the notification could not be shown"));
                },
                new AnswerRef(call->once));
            // The call keeps its own reference to the parameters while it is under way, so the one
            // taken before g_bus_get ends here.
            g_variant_unref(call->parameters);
            g_object_unref(bus);
        },
        new Call{once, parameters, m_timeout_ms});
}

// One request on its way through the worker. It owns all that the work needs, including a share of
// the store, so it may outlive the object that posted it. The worker fills `result` and then hands
// the whole job to the main loop, so the two threads don't use it at the same time.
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
            // This is the only step that may block on the disk, and it runs on the pool's thread,
            // away from the event loop.
            job->result = job->work(*job->store);
            // The answer goes to the event loop's thread.
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_DEFAULT,
                +[](gpointer raw) {
                    // Ownership of the job, passed along as a raw pointer until now, ends here: it
                    // is freed after its answer has been given.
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

// Time spent queued behind an earlier request counts towards the time-out, because the clock
// starts here and not when the work begins. A request that timed out is still carried out when its
// turn comes; only its late outcome is dropped. A write reported as too slow may therefore have
// taken effect.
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
    // Work can return only a PlatformError, so the entry travels through this shared slot. After a
    // time-out the worker may still be filling it, which is why the callback must not look at the
    // slot when it gets an error.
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
    // The entry is captured by value, since the work runs later on another thread, when the
    // caller's string may be gone.
    post([entry](XdgAutostartStore& store) { return store.write(entry); }, std::move(done));
}

void BackgroundLaunchAtLogin::remove(Completion done) {
    post([](XdgAutostartStore& store) { return store.remove(); }, std::move(done));
}

namespace {

// The item and its menu as a panel sees them (the StatusNotifierItem and dbusmenu protocols).
constexpr const char* k_tray_interfaces = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

constexpr const char* k_watcher_name = "org.kde.StatusNotifierWatcher";

// One parsed description for the life of the program.
GDBusNodeInfo* tray_interfaces() {
    // Parsed at the first call. If that fails the null is kept too, and create() tests for it
    // before it builds a Bus.
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(k_tray_interfaces, nullptr);
    return info;
}

// A null or empty list asks for every property, as dbusmenu defines it; otherwise the name has to
// match exactly.
bool wanted(const char* name, const char* const* names) {
    if (!names || !*names) return true;
    for (; *names; ++names) {
        if (std::strcmp(*names, name) == 0) return true;
    }
    return false;
}

}  // namespace

// What the bus callbacks need; the root of the menu is id 0, its entries 1..n in order.
struct StatusNotifierTray::Bus : std::enable_shared_from_this<Bus> {
    // Borrowed, as `err` is: both point at what the tray was constructed with and must outlive
    // this object.
    ShellApp* app = nullptr;
    std::ostream* err = nullptr;
    std::string id;
    std::string title;
    std::string icon_name;
    std::string icon_folder;  // empty: a theme icon
    std::vector<TrayMenuItem> menu;
    std::function<void(ShellApp&, std::string_view)> on_menu_event;
    // Cancelled in the destructor, which ends a bus connection or a registration still under way.
    GCancellable* cancel = g_cancellable_new();
    // Null until connect() takes over the reference; the object ids and the watch below are 0
    // until they are set, so the destructor undoes only what was reached.
    GDBusConnection* connection = nullptr;
    guint item_object = 0;
    guint menu_object = 0;
    guint watch = 0;

    ~Bus() {
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
        // The watch ends before the connection it was made on is released.
        if (watch) g_bus_unwatch_name(watch);
        if (connection) {
            // Taking the objects off the bus is what tells the watcher the item is gone.
            if (item_object) g_dbus_connection_unregister_object(connection, item_object);
            if (menu_object) g_dbus_connection_unregister_object(connection, menu_object);
            g_object_unref(connection);
        }
    }

    // User data for bus callbacks is a weak reference on the heap: share() makes it, unshare()
    // deletes it, and of() turns it into a strong one for the length of a callback, or null when
    // the tray is gone. A strong reference as user data would keep the Bus alive for as long as
    // its objects are registered, while only its destructor unregisters them.
    static std::shared_ptr<Bus> of(gpointer data) {
        return static_cast<std::weak_ptr<Bus>*>(data)->lock();
    }
    static gpointer share(const std::shared_ptr<Bus>& bus) { return new std::weak_ptr<Bus>(bus); }
    static void unshare(gpointer data) { delete static_cast<std::weak_ptr<Bus>*>(data); }

    // Ids start at 1 and the vector at 0: in a menu of four, id 3 is menu[2], while 0, 5 and
    // negative ids give null. The lower bound is tested first, because a negative id would turn
    // into a huge number in the cast.
    const TrayMenuItem* entry(gint32 item) const {
        if (item < 1 || static_cast<size_t>(item) > menu.size()) return nullptr;
        return &menu[static_cast<size_t>(item) - 1];
    }
    // The root counts as known although it has no TrayMenuItem, so entry() alone can't be used to
    // reject an id.
    bool known(gint32 item) const { return item == 0 || entry(item); }

    // Gives a floating dictionary that the caller must pass on or sink. An unknown id yields an
    // empty one, so callers that need an error test known() first.
    GVariant* properties(gint32 item, const char* const* names) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (item == 0) {
            if (wanted("children-display", names))
                g_variant_builder_add(&props, "{sv}", "children-display",
                                      g_variant_new_string("submenu"));
        } else if (const TrayMenuItem* e = entry(item)) {
            if (wanted("label", names))
                g_variant_builder_add(&props, "{sv}", "label",
                                      g_variant_new_string(e->text.c_str()));
            if (wanted("enabled", names))
                g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(e->enabled));
            if (wanted("visible", names))
                g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    // Builds the (id, properties, children) triple of one item. Only the root has children, so the
    // recursion goes one level deep. Depth 0 asks for the item alone; a depth of -1, dbusmenu's
    // word for no limit, isn't 0 and so lists the entries. With two entries, layout(0, -1) gives
    // item 0 holding items 1 and 2.
    GVariant* layout(gint32 item, gint32 depth, const char* const* names) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (item == 0 && depth != 0) {
            for (gint32 child = 1; static_cast<size_t>(child) <= menu.size(); ++child)
                g_variant_builder_add(&children, "v", layout(child, depth - 1, names));
        }
        return g_variant_new("(i@a{sv}av)", item, properties(item, names), &children);
    }

    // Null stands for a name that isn't served, and the getter in connect() turns it into a D-Bus
    // error. Every type returned here must match the one declared for the property in
    // k_tray_interfaces.
    GVariant* item_property(const char* name) const {
        const std::string_view n(name);
        if (n == "Category") return g_variant_new_string("ApplicationStatus");
        if (n == "Id") return g_variant_new_string(id.c_str());
        if (n == "Title") return g_variant_new_string(title.c_str());
        if (n == "Status") return g_variant_new_string("Active");
        if (n == "WindowId") return g_variant_new_int32(0);
        if (n == "IconName") return g_variant_new_string(icon_name.c_str());
        if (n == "IconThemePath") return g_variant_new_string(icon_folder.c_str());
        if (n == "OverlayIconName" || n == "AttentionIconName" || n == "AttentionMovieName")
            return g_variant_new_string("");
        if (n == "ToolTip")
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 title.c_str(), "");
        // A click anywhere on the item opens the menu: the item has nothing else to do.
        if (n == "ItemIsMenu") return g_variant_new_boolean(TRUE);
        if (n == "Menu") return g_variant_new_object_path(k_menu_path);
        return nullptr;
    }

    // Static because none of these values depends on the tray, so the getter needs no live Bus to
    // answer.
    static GVariant* menu_property(const char* name) {
        const std::string_view n(name);
        if (n == "Version") return g_variant_new_uint32(3);
        if (n == "TextDirection") return g_variant_new_string("ltr");
        if (n == "Status") return g_variant_new_string("normal");
        if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // A click on an entry; false for an id the menu does not have.
    bool event(gint32 item, const char* event_id) {
        const TrayMenuItem* e = entry(item);
        // The root is a valid target but does nothing. Events other than "clicked", and clicks on
        // a disabled entry, are accepted without effect, so the panel gets no error for them.
        if (!e && item != 0) return false;
        if (e && e->enabled && std::strcmp(event_id, "clicked") == 0 && on_menu_event)
            on_menu_event(*app, e->id);
        return true;
    }

    void call_menu(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void register_with_watcher();
    void connect(GDBusConnection* bus);
};

// Takes over the caller's reference to `bus`, which the destructor releases. Both objects are
// registered before the watch begins, because a panel may read the item and its menu as soon as it
// hears of them.
void StatusNotifierTray::Bus::connect(GDBusConnection* bus) {
    connection = bus;
    static const GDBusInterfaceVTable item_calls = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer) {
            // Every click opens the menu (ItemIsMenu); the panel asks nothing else of us.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
            GError** error, gpointer data) -> GVariant* {
            std::shared_ptr<Bus> self = of(data);
            GVariant* value = self ? self->item_property(name) : nullptr;
            if (!value)
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s",
                            name);
            return value;
        },
        nullptr,
        {}};
    static const GDBusInterfaceVTable menu_calls = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
            // `self` holds the Bus for the whole call, so it stays valid even if a menu entry
            // makes the application drop its tray.
            if (std::shared_ptr<Bus> self = of(data))
                return self->call_menu(method, parameters, invocation);
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "the tray icon is gone");
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
            GError** error, gpointer) -> GVariant* {
            GVariant* value = menu_property(name);
            if (!value)
                g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s",
                            name);
            return value;
        },
        nullptr,
        {}};
    GError* error = nullptr;
    GDBusNodeInfo* info = tray_interfaces();
    item_object = g_dbus_connection_register_object(
        connection, k_item_path,
        g_dbus_node_info_lookup_interface(info, "org.kde.StatusNotifierItem"), &item_calls,
        share(shared_from_this()), unshare, &error);
    if (item_object) {
        menu_object = g_dbus_connection_register_object(
            connection, k_menu_path,
            g_dbus_node_info_lookup_interface(info, "com.canonical.dbusmenu"), &menu_calls,
            share(shared_from_this()), unshare, &error);
    }
    // Unless both objects are served no watch is started, so the item isn't announced. Whatever
    // was registered stays until the destructor removes it.
    if (!item_object || !menu_object) {
        *err << "tray icon: " << take_error(error, "cannot serve the item") << "\n";
        return;
    }
    // Whenever a watcher owns its name (now, or a panel that starts later) it hears of the item.
    watch = g_bus_watch_name_on_connection(
        connection, k_watcher_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
            if (std::shared_ptr<Bus> self = of(data)) self->register_with_watcher();
        },
        nullptr, share(shared_from_this()), unshare);
}

// Answers one dbusmenu call. Each path must answer the invocation exactly once, since answering
// also gives up our hold on it; that is why the error paths return or sit in an else branch.
void StatusNotifierTray::Bus::call_menu(const char* method, GVariant* parameters,
                                        GDBusMethodInvocation* invocation) {
    const std::string_view m(method);
    auto unknown = [invocation](gint32 item) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "no menu item %d", item);
    };
    if (m == "GetLayout") {
        gint32 parent = 0, depth = 0;
        const gchar** names = nullptr;
        // This format allocates just the array, while the strings still belong to `parameters`.
        // Hence a plain g_free of the array, after its last use.
        g_variant_get(parameters, "(ii^a&s)", &parent, &depth, &names);
        if (known(parent)) {
            // The revision stays at 1 because the menu isn't changed once create() has filled it.
            // A menu that could change would need a growing number and the LayoutUpdated signal.
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout(parent, depth, names)));
        } else {
            unknown(parent);
        }
        g_free(names);
    } else if (m == "GetGroupProperties") {
        GVariant* ids = g_variant_get_child_value(parameters, 0);
        const gchar** names = nullptr;
        g_variant_get_child(parameters, 1, "^a&s", &names);
        GVariantBuilder out;
        g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
        gsize count = 0;
        // The array points into `ids`, so `ids` is released only after the loop below.
        const auto* wanted_ids =
            static_cast<const gint32*>(g_variant_get_fixed_array(ids, &count, sizeof(gint32)));
        // No ids asks for every item; an id the menu does not have is left out.
        std::vector<gint32> all;
        if (count == 0) {
            for (gint32 item = 0; static_cast<size_t>(item) <= menu.size(); ++item)
                all.push_back(item);
            // From here the loop reads the vector in place of the request's array. In a menu of
            // three entries it holds 0, 1, 2 and 3.
            wanted_ids = all.data();
            count = all.size();
        }
        for (gsize i = 0; i < count; ++i) {
            if (known(wanted_ids[i]))
                g_variant_builder_add(&out, "(i@a{sv})", wanted_ids[i],
                                      properties(wanted_ids[i], names));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        g_free(names);
        g_variant_unref(ids);
    } else if (m == "GetProperty") {
        gint32 item = 0;
        const gchar* name = nullptr;
        g_variant_get(parameters, "(i&s)", &item, &name);
        // A list with one name lets properties() do the filtering; the value is then looked up in
        // the small dictionary it returns.
        const char* names[] = {name, nullptr};
        GVariant* props = known(item) ? properties(item, names) : nullptr;
        GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
        // The dictionary is still floating, so it is sunk and then released to free it. `value`
        // has a reference of its own and stays valid.
        if (props) g_variant_unref(g_variant_ref_sink(props));
        if (value) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (!known(item)) {
            unknown(item);
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_INVALID_ARGS,
                                                  "menu item %d has no property %s", item, name);
        }
    } else if (m == "Event") {
        gint32 item = 0;
        const gchar* event_id = nullptr;
        g_variant_get(parameters, "(i&svu)", &item, &event_id, nullptr, nullptr);
        // The answer goes first: Quit may end the program.
        if (!known(item)) return unknown(item);
        // Copied because event_id points into the call's parameters, which may be freed once the
        // invocation has been answered.
        const std::string what = event_id;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        event(item, what.c_str());
    } else if (m == "EventGroup") {
        GVariantIter* events = nullptr;
        g_variant_get(parameters, "(a(isvu))", &events);
        // The events are copied and run only after the reply, for the same reasons as a single
        // Event.
        std::vector<std::pair<gint32, std::string>> accepted;
        GVariantBuilder errors;
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 item = 0;
        const gchar* event_id = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        bool any = false;
        while (g_variant_iter_next(events, "(i&svu)", &item, &event_id, &data, &timestamp)) {
            any = true;
            if (known(item)) {
                accepted.emplace_back(item, event_id);
            } else {
                g_variant_builder_add(&errors, "i", item);
            }
            g_variant_unref(data);
        }
        g_variant_iter_free(events);
        // The call fails as a whole only when every id was unknown; `item` then still holds the
        // last id read. In a menu of three, events for 1 and 9 are answered with 9 in the error
        // list and entry 1 is run. An empty group succeeds with an empty list.
        if (any && accepted.empty()) {
            // No reply consumes the builder on this path, so it has to be cleared by hand.
            g_variant_builder_clear(&errors);
            return unknown(item);
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
        for (const auto& [id, what] : accepted) event(id, what.c_str());
    } else if (m == "AboutToShow") {
        gint32 item = 0;
        g_variant_get(parameters, "(i)", &item);
        if (!known(item)) return unknown(item);
        // FALSE tells the panel that the layout it already has is still right, since nothing is
        // rebuilt when the menu opens.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
        GVariantIter* ids = nullptr;
        g_variant_get(parameters, "(ai)", &ids);
        GVariantBuilder updates, errors;
        g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
        g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
        gint32 item = 0;
        while (g_variant_iter_next(ids, "i", &item)) {
            // Only unknown ids are reported; the list of needed updates stays empty, as in
            // AboutToShow.
            if (!known(item)) g_variant_builder_add(&errors, "i", item);
        }
        g_variant_iter_free(ids);
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(aiai)", &updates, &errors));
    } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                              "no method %s", method);
    }
}

// Runs each time a watcher takes the name, so a restarted panel is told again. The item is given
// by its object path, and no bus name is claimed for it.
void StatusNotifierTray::Bus::register_with_watcher() {
    g_dbus_connection_call(
        connection, k_watcher_name, "/StatusNotifierWatcher", k_watcher_name,
        "RegisterStatusNotifierItem", g_variant_new("(s)", k_item_path), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(k_request_timeout_ms), cancel,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<Bus>> ref(static_cast<std::weak_ptr<Bus>*>(data));
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) return g_variant_unref(reply);
            // Has to be read before take_error, which frees the error.
            const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            const std::string text = take_error(error, "no answer");
            // Cancelling is what the Bus does in its destructor, so it is no trouble worth
            // reporting. The weak reference lets this callback run after the Bus is gone without
            // writing to its stream.
            if (auto bus = ref->lock(); bus && !cancelled)
                *bus->err << "tray icon: the panel did not take the item: " << text << "\n";
        },
        new std::weak_ptr<Bus>(weak_from_this()));
}

StatusNotifierTray::StatusNotifierTray(ShellApp& app, std::string id, std::string icon_folder,
                                       std::ostream& err)
    : m_app(app), m_id(std::move(id)), m_icon_folder(std::move(icon_folder)), m_err(err) {}

StatusNotifierTray::~StatusNotifierTray() {
    // The item leaves the bus before its image file is deleted, so a panel isn't offered an icon
    // path that no longer exists. The file goes before the folder, because rmdir takes only an
    // empty one, and a folder that was handed in is left in place.
    m_bus.reset();
    if (!m_icon_path.empty()) unlink(m_icon_path.c_str());
    if (m_own_folder) rmdir(m_icon_folder.c_str());
}

// Success means that the tray was set up, not that it is visible: connecting and registering go on
// afterwards, and their failures are written to the error stream. A second call is refused while a
// Bus exists.
PlatformError StatusNotifierTray::create(const TrayOptions& options) {
    if (m_bus) return std::string("the tray icon exists already");
    const Icon& icon = options.icon;
    // The pixel buffer must be exactly width x height x 4 bytes, so 32 x 32 needs 4096. write_icon
    // passes the raw pointer on with these dimensions, so a shorter buffer would be read past its
    // end. The factors are widened before they are multiplied to keep the product from overflowing
    // an int.
    if (icon.width <= 0 || icon.height <= 0 ||
        icon.rgba.size() !=
            static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height) * 4) {
        return std::string("tray icon: malformed image");
    }
    if (!tray_interfaces()) return std::string("tray icon: the bus interfaces could not be read");
    // The item names its image by file. Without one (a full or read-only runtime folder) it
    // still comes up, with the icon of the installed theme, if any.
    std::string icon_name = m_id + "-tray";
    if (const PlatformError written = write_icon(icon, icon_name)) {
        m_err << "tray icon: " << *written << "; showing the theme's icon \"" << k_theme_icon
              << "\" instead\n";
        icon_name = k_theme_icon;
    }

    m_bus = std::make_shared<Bus>();
    Bus& bus = *m_bus;
    bus.app = &m_app;
    bus.err = &m_err;
    bus.id = m_id;
    const char* title = g_get_application_name();
    bus.title = title ? title : m_id;
    bus.icon_name = icon_name;
    // The folder is named only if the image was written; with a theme icon it stays empty, so the
    // panel isn't sent to look for the image there.
    bus.icon_folder = m_icon_path.empty() ? std::string() : m_icon_folder;
    bus.menu = options.menu;
    bus.on_menu_event = options.on_menu_event;
    // The connection comes without waiting; a session without a bus just shows no item.
    g_bus_get(
        G_BUS_TYPE_SESSION, bus.cancel,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<Bus>> ref(static_cast<std::weak_ptr<Bus>*>(data));
            GError* error = nullptr;
            GDBusConnection* connection = g_bus_get_finish(result, &error);
            std::shared_ptr<Bus> bus = ref->lock();
            // The tray was destroyed while the connection was being made. The finish call gave
            // either a connection or an error, and whichever it was still has to be released.
            if (!bus) {
                if (connection) g_object_unref(connection);
                if (error) g_error_free(error);
                return;
            }
            if (!connection) {
                *bus->err << "tray icon: no session bus: " << take_error(error, "unknown error")
                          << "\n";
                return;
            }
            // The reference from g_bus_get_finish passes to the Bus here, so it is not released in
            // this callback.
            bus->connect(connection);
        },
        new std::weak_ptr<Bus>(m_bus));
    return std::nullopt;
}

// Encodes the image and stores it as <name>.png. On success the folder, the path and whether the
// folder is ours are remembered for the destructor; on failure those fields stay as they were and
// the reason is returned.
PlatformError StatusNotifierTray::write_icon(const Icon& icon, const std::string& name) {
    // The pixbuf wraps the caller's pixels without copying them, and the null destroy function
    // leaves them with their owner. It is released before this method returns, while `icon` is
    // still valid.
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
    // The first round uses the folder given to the constructor and is skipped when that is empty;
    // the second makes a new one. If both fail, the reason from the second is the one returned.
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
        // A folder made in this round is of no use without the image, so it is removed again;
        // write_new_file has already deleted a partly written file.
        if (own) rmdir(folder.c_str());
    }
    g_free(png);
    return failure;
}

// Gives an image of exactly width x height in tightly packed RGBA, or nothing when there is no
// icon, a side isn't positive, or decoding or scaling fails. The proportions follow the request,
// so unequal sides stretch the picture.
std::optional<Icon> EmbeddedIconLoader::load(int width, int height) {
    const std::span<const EmbeddedIcon> icons = embedded_icons();
    if (icons.empty() || width <= 0 || height <= 0) return std::nullopt;
    // The smallest image that is at least as large, else the largest: scaling down stays sharp.
    const EmbeddedIcon* best = &icons.back();
    for (const EmbeddedIcon& icon : icons) {
        // Taking the first match relies on embedded_icons() being sorted from small to large. With
        // sizes 16, 32 and 128, a request for 20 x 24 needs 24 and takes 32; one for 256 matches
        // none and keeps the last, 128.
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
    // Icon always has four bytes per pixel, so an image without alpha gets an opaque channel. That
    // makes a new pixbuf, and only then is `scaled` released separately; otherwise both names mean
    // the same object.
    GdkPixbuf* rgba =
        gdk_pixbuf_get_has_alpha(scaled) ? scaled : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    if (rgba != scaled) g_object_unref(scaled);
    Icon out;
    out.width = gdk_pixbuf_get_width(rgba);
    out.height = gdk_pixbuf_get_height(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
    // Copied row by row because a pixbuf may pad its rows, while Icon has no gaps. At a width of
    // 30, row 2 starts at byte 240 of the output but at 2 x stride in the source.
    for (int y = 0; y < out.height; ++y) {
        std::copy_n(
            pixels + static_cast<size_t>(y) * stride, static_cast<size_t>(out.width) * 4,
            out.rgba.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * out.width * 4));
    }
    g_object_unref(rgba);
    return out;
}

// The caller owns the list and one reference to each pixbuf in it. Icons that can't be decoded are
// left out, so the list may be shorter than embedded_icons(), or null, which is GLib's empty list.
GList* embedded_icon_pixbufs() {
    GList* list = nullptr;
    for (const EmbeddedIcon& icon : embedded_icons()) {
        if (GdkPixbuf* pixbuf = decode_png(icon)) list = g_list_append(list, pixbuf);
    }
    return list;
}

}  // namespace rizori::linux_shell
