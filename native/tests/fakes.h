/*
 * Stands in for the app and its windows, turning requests into lines of text such as "show main"
 * or "exit 0". FakeApp owns the journal and the windows, and each window writes to that same
 * journal. Requests are noted before their error field is returned, so a test can make one fail
 * and still see that it was asked for.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/deep_link.h"
#include "core/platform.h"

namespace rizori::testing {

// Every platform request lands in one journal, so tests can check the order across fakes.
using Journal = std::vector<std::string>;

class FakeWindow : public Window {
  public:
    FakeWindow(Journal& journal, std::string label)
        : m_journal(journal), m_label(std::move(label)) {}
    std::string label() const override { return m_label; }
    PlatformError show() override {
        m_journal.push_back("show " + m_label);
        return show_error;
    }
    PlatformError set_focus() override {
        m_journal.push_back("focus " + m_label);
        return focus_error;
    }
    PlatformError show_error;
    PlatformError focus_error;

  private:
    // A reference to a journal owned elsewhere, so a window must not outlive it.
    Journal& m_journal;
    std::string m_label;
};

class FakeApp : public ShellApp {
  public:
    // Passing false leaves the link service unset, and deep_links() then returns null.
    explicit FakeApp(bool with_links = true) {
        if (with_links)
            links = std::make_unique<DeepLinkService>(std::vector<std::string>{"rizori"});
    }
    // Returns null when no window has this label; with duplicates the first one added wins.
    Window* find_window(std::string_view label) override {
        for (auto& w : windows) {
            if (w->label() == label) return w.get();
        }
        return nullptr;
    }
    void request_exit(int code) override { journal.push_back("exit " + std::to_string(code)); }
    PlatformError emit(std::string_view event, const std::string& payload) override {
        journal.push_back("emit " + std::string(event) + " " + payload);
        return emit_error;
    }
    DeepLinkService* deep_links() override { return links.get(); }

    // The window lives on the heap, so the returned reference stays valid when later calls make
    // the vector grow.
    FakeWindow& add_window(const std::string& label) {
        windows.push_back(std::make_unique<FakeWindow>(journal, label));
        return *windows.back();
    }

    // Declared before the windows so that it is destroyed after them.
    Journal journal;
    std::vector<std::unique_ptr<FakeWindow>> windows;
    std::unique_ptr<DeepLinkService> links;
    PlatformError emit_error;
};

}  // namespace rizori::testing
