#pragma once

#include <optional>
#include <string>

#include "core/platform.h"

namespace rizori::linux_shell {

// File operations of the autostart store, so tests can refuse a folder the way the system does.
class EntryFiles {
  public:
    virtual ~EntryFiles() = default;
    virtual std::optional<std::string> read(const std::string& path) = 0;
    // 0 on success, else the errno value.
    virtual int write(const std::string& path, const std::string& text) = 0;
    virtual int remove(const std::string& path) = 0;
};

// The real file system: writes through a temporary file and a rename, mode 0644.
class DiskEntryFiles : public EntryFiles {
  public:
    std::optional<std::string> read(const std::string& path) override;
    int write(const std::string& path, const std::string& text) override;
    int remove(const std::string& path) override;
};

// Launch at login as an XDG autostart desktop entry: machine-wide first, and for the current
// user only when the machine-wide folder refuses us with access denied. Works on the disk
// directly; `BackgroundLaunchAtLogin` runs it off the event loop.
class XdgAutostartStore {
  public:
    XdgAutostartStore(std::string system_folder, std::string user_folder, std::string file_name,
                      EntryFiles& files);

    // The folders of this session: the first of $XDG_CONFIG_DIRS (else /etc/xdg) and
    // $XDG_CONFIG_HOME, each followed by "/autostart".
    static std::string default_system_folder();
    static std::string default_user_folder();

    std::optional<std::string> read();
    PlatformError write(const std::string& entry);
    PlatformError remove();

  private:
    std::string m_system_path;
    std::string m_user_path;
    EntryFiles& m_files;
};

}  // namespace rizori::linux_shell
