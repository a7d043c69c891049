#include "linux/profile_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace rizori::linux_shell {
namespace {

namespace fs = std::filesystem;

TEST(CauseText, ReadsInsideASentence) {
    EXPECT_EQ(cause_text(ENOSPC), "no space left on device");
    EXPECT_EQ(cause_text(EROFS), "read-only file system");
    EXPECT_EQ(cause_text(EIO), "input/output error");
}

// The full and read-only file systems are the desktop tests' (a tmpfs as root); here the rest.
TEST(ProfileFolder, IsMadePrivateAndCheckedForWriting) {
    char pattern[] = "/tmp/rizori-profile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;

    const std::string fresh = dir + "/data/app.rizori.desktop";
    EXPECT_EQ(prepare_profile_folder(fresh), std::nullopt);
    struct stat st {};
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_TRUE(fs::is_empty(fresh)) << "the check leaves no file behind";

    // Left open by an older version: closed.
    chmod(fresh.c_str(), 0755);
    EXPECT_EQ(prepare_profile_folder(fresh), std::nullopt);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A file where a parent folder belongs: the line names the folder and the cause.
    std::ofstream(dir + "/cache") << "x";
    EXPECT_EQ(prepare_profile_folder(dir + "/cache/app.rizori.desktop"),
              "Can't write " + dir + "/cache/app.rizori.desktop: not a directory");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace rizori::linux_shell
