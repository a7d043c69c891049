/*
 * Checks where the login entry is written, read and removed, given a machine-wide folder and a
 * user's folder. Most tests put XdgAutostartStore on top of an in-memory file layer whose folders
 * can be told to fail, so error paths run without special rights. They then compare what the store
 * reports with what really lies in the map. The last test leaves the store out and exercises the
 * disk layer in a temporary folder.
 */
#include "linux/autostart.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "core/launch_at_login.h"

namespace rizori::linux_shell {
namespace {

// Files in memory; a folder can refuse writes or removals with a chosen errno.
class FakeFiles : public EntryFiles {
  public:
    std::optional<std::string> read(const std::string& path) override {
        auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    // A refused write returns the errno before the map changes, so a failed attempt leaves no
    // trace for the tests to find.
    int write(const std::string& path, const std::string& text) override {
        if (int error = refusal(path)) return error;
        files[path] = text;
        return 0;
    }
    int remove(const std::string& path) override {
        // Absence is checked before refusal: a missing file gives ENOENT even in a folder that
        // refuses.
        if (!files.count(path)) return ENOENT;
        if (int error = refusal(path)) return error;
        files.erase(path);
        return 0;
    }
    int refusal(const std::string& path) const {
        for (const auto& [folder, error] : refusing) {
            // The added slash limits the match to files inside the folder; "/etc/xdg/autostart"
            // does not cover "/etc/xdg/autostart2/x".
            if (path.starts_with(folder + "/")) return error;
        }
        return 0;
    }
    std::map<std::string, std::string> files;
    // Folder to errno. A folder without an entry here accepts writes and removals.
    std::map<std::string, int> refusing;
};

constexpr const char* k_system = "/etc/xdg/autostart";
constexpr const char* k_user = "/home/u/.config/autostart";
// These keys must match the folder and file name given to the stores below, because the tests look
// straight into the map with them.
const std::string k_system_file = std::string(k_system) + "/app.rizori.desktop.desktop";
const std::string k_user_file = std::string(k_user) + "/app.rizori.desktop.desktop";

// A refusal of 0 leaves that folder writable. A null `lands_in` means that neither folder may hold
// the entry afterwards.
struct WriteCase {
    const char* name;
    int system_refusal;
    int user_refusal;
    bool ok;
    const char* lands_in;  // "system", "user" or nothing
};

class AutostartWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(AutostartWrite, MachineWideFirstThenTheUserOnlyWhenAccessIsDenied) {
    const WriteCase& c = GetParam();
    FakeFiles files;
    if (c.system_refusal) files.refusing[k_system] = c.system_refusal;
    if (c.user_refusal) files.refusing[k_user] = c.user_refusal;
    XdgAutostartStore store(k_system, k_user, "app.rizori.desktop.desktop", files);
    const std::string entry = launch_at_login_entry("/opt/Rizori App/rizori", {});
    const PlatformError error = store.write(entry);
    // An empty PlatformError means success, hence the negation against `ok`.
    EXPECT_EQ(!error, c.ok) << c.name << ": " << error.value_or("");
    const std::string where = c.lands_in ? c.lands_in : "";
    EXPECT_EQ(files.files.count(k_system_file) == 1, where == "system") << c.name;
    EXPECT_EQ(files.files.count(k_user_file) == 1, where == "user") << c.name;
    EXPECT_EQ(store.read().has_value(), !where.empty()) << c.name;
    // Guards the dereference: in the failing cases read() returns nothing.
    if (!where.empty()) {
        EXPECT_EQ(*store.read(), entry);
    }
}

// EACCES and EPERM both move the write on to the user's folder. When that folder refuses as well,
// the write fails and nothing is stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, AutostartWrite,
    ::testing::Values(WriteCase{"machine-wide writable", 0, 0, true, "system"},
                      WriteCase{"machine-wide access denied", EACCES, 0, true, "user"},
                      WriteCase{"machine-wide not permitted", EPERM, 0, true, "user"},
                      // Any other failure is reported, not papered over with the user's folder.
                      WriteCase{"machine-wide read-only file system", EROFS, 0, false, nullptr},
                      WriteCase{"both refused", EACCES, EACCES, false, nullptr}));

// Covers an entry in the user's folder alone, then none, then one in both. EXPECT_FALSE on
// remove() means that no error came back.
TEST(AutostartRemove, RemovesTheEntryWhereverItIs) {
    FakeFiles files;
    XdgAutostartStore store(k_system, k_user, "app.rizori.desktop.desktop", files);
    files.files[k_user_file] = "user entry";
    EXPECT_EQ(*store.read(), "user entry");
    EXPECT_FALSE(store.remove());
    EXPECT_FALSE(store.read());
    EXPECT_FALSE(store.remove()) << "removing nothing is no error";

    files.files[k_system_file] = "system entry";
    files.files[k_user_file] = "user entry";
    // With both entries present the machine-wide one is read first, yet a single remove() clears
    // both.
    EXPECT_EQ(*store.read(), "system entry");
    EXPECT_FALSE(store.remove());
    EXPECT_TRUE(files.files.empty());
}

// The refused machine-wide removal must not stop the user's one. The error has to name the file
// that stayed, and read() must still find it.
TEST(AutostartRemove, AnEntryThatCannotBeRemovedIsAnError) {
    FakeFiles files;
    XdgAutostartStore store(k_system, k_user, "app.rizori.desktop.desktop", files);
    files.files[k_system_file] = "system entry";
    files.files[k_user_file] = "user entry";
    files.refusing[k_system] = EACCES;
    const PlatformError error = store.remove();
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(k_system_file), std::string::npos);
    EXPECT_FALSE(files.files.count(k_user_file)) << "the user's entry still goes";
    EXPECT_TRUE(store.read()) << "the program still starts at login, and says so";
}

TEST(DiskEntryFiles, WritesReadsAndRemovesThroughMissingFolders) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/rizori-autostart-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The two folders in between do not exist yet; write() has to create them.
    const std::string path = std::string(pattern) + "/deep/autostart/x.desktop";
    DiskEntryFiles files;
    EXPECT_FALSE(files.read(path));
    ASSERT_EQ(files.write(path, "[Desktop Entry]\n"), 0);
    EXPECT_EQ(files.read(path), "[Desktop Entry]\n");
    EXPECT_EQ(files.remove(path), 0);
    EXPECT_EQ(files.remove(path), ENOENT);
    std::string cleanup = std::string("rm -rf '") + pattern + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace rizori::linux_shell
