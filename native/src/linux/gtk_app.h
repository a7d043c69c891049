#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands.h"
#include "core/shell.h"

namespace rizori::linux_shell {

struct ShellServices;

using BridgeSecretSink = std::function<void(std::string_view secret)>;

// The application framework on GTK 3 and WebKitGTK: one window `main` with its web view, the
// embedded origin, the command bridge and the services run_app registers.
class GtkFramework : public Framework {
  public:
    GtkFramework(std::vector<std::string> args, std::ostream& err)
        : m_args(std::move(args)), m_err(err) {}

    void register_single_instance(SecondInstanceHandler handler) override {
        m_on_second = std::move(handler);
    }
    void register_deep_link(std::vector<std::string> schemes) override {
        m_schemes = std::move(schemes);
    }
    void register_opener(bool open_clicked_links) override {
        m_opener = true;
        m_intercept_links = open_clicked_links;
    }
    void register_global_shortcut() override { m_shortcuts = true; }
    void register_notification() override { m_notifications = true; }
    // The entry starts the program path alone: run_app asks for no extra arguments.
    void register_launch_at_login(std::vector<std::string>) override { m_launch_at_login = true; }
    void install_setup(SetupStep step) override { m_setup = std::move(step); }
    RunResult run(AppContext context) override;

    // Told the page bridge's secret of each window made; only the test build asks.
    void report_bridge_secret(BridgeSecretSink sink) { m_on_bridge_secret = std::move(sink); }

  private:
    CommandFacilities facilities(ShellApp& app, PageChannel& page, ShellServices& services) const;

    std::vector<std::string> m_args;
    std::ostream& m_err;
    SecondInstanceHandler m_on_second;
    std::vector<std::string> m_schemes;
    bool m_opener = false, m_intercept_links = false, m_shortcuts = false, m_notifications = false;
    bool m_launch_at_login = false;
    SetupStep m_setup;
    BridgeSecretSink m_on_bridge_secret;
};

// The process entry: runs the shell with the given embedded front end; answers the exit code.
// The test build passes `on_bridge_secret`, to hand the secret to a page that must not get in.
int program_entry(int argc, char** argv, const AssetTable& assets,
                  BridgeSecretSink on_bridge_secret = nullptr);

}  // namespace rizori::linux_shell
