#pragma once

#include <optional>
#include <string>

namespace rizori::linux_shell {

// The system's text for `error` as it reads inside a sentence: "no space left on device".
std::string cause_text(int error);

// Makes `path` (and its parents) a folder only we can enter, closing one an earlier version left
// open, and checks that a file can be written in it. Answers the line the user is shown when
// that fails ("Can't write <path>: <cause>"), or nothing. The web view still uses the folder:
// what it can read there (the stored session) is read.
std::optional<std::string> prepare_profile_folder(const std::string& path);

// Copies what `from` holds into the folder `to` (links as links); false when anything failed.
bool copy_folder(const std::string& from, const std::string& to);

// A fresh private folder of this run (under the temporary folder), removed with all it holds
// when this goes. Empty `path()` when none could be made.
class ScratchFolder {
  public:
    explicit ScratchFolder(const char* name_template);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

}  // namespace rizori::linux_shell
