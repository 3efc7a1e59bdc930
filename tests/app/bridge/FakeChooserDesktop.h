#pragma once

#include "FakeDesktopParts.h"
#include "bridge/QueryHandlerFileHandleChooser.h"
#include "shell/AlertDialog.h"
#include "shell/FileChooseDialog.h"
#include "shell/FilePermissionsRetriever.h"
#include "shell/FolderChooseDialog.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fv_test {

// The person at the chooser bridge's edge: each chooser run answers the next scripted choice
// (a list of URLs, or a cancel; nothing left: cancel), and alerts are recorded. Permissions are
// the system's, except that the paths in `unreadable` answer as unreadable ones do (the tests
// may run as root, who may read anything).
struct FakeChooserDesktop {
    using Choice = std::optional<std::vector<std::string>>;

    std::deque<Choice> choices;
    std::vector<std::string> chooserTitles; // one per run
    std::vector<bool> folderChooser;        // one per run
    std::vector<std::string> alerts;
    std::set<std::string> unreadable;
    // Removed right after their permissions were asked, as if deleted meanwhile.
    std::set<std::string> vanishAfterCheck;
    bool choosersExist = true;
    // Runs once, while the next chooser is open (what the page may ask meanwhile).
    std::function<void()> whileOpen;
    // Told of each folder a listing enters, on the listing's worker; set it while no listing runs.
    std::function<void(const std::string& folder, const std::atomic<bool>& stop)> listingEnters;

    ferrovan::ChooserDesktop desktop()
    {
        ferrovan::ChooserDesktop result;
        result.createFileChooser = [this](ferrovan::INativeUiDataHolder*) {
            using FileChooser = Chooser<ferrovan::IFileChooseDialog>;
            return choosersExist ? std::unique_ptr<ferrovan::IFileChooseDialog>(new FileChooser(*this, false))
                                 : nullptr;
        };
        result.createFolderChooser = [this](ferrovan::INativeUiDataHolder*) {
            using FolderChooser = Chooser<ferrovan::IFolderChooseDialog>;
            return choosersExist ? std::unique_ptr<ferrovan::IFolderChooseDialog>(new FolderChooser(*this, true))
                                 : nullptr;
        };
        result.createAlert = [this] { return std::unique_ptr<ferrovan::IAlertDialog>(new RecordingAlert(alerts)); };
        result.createPermissionsRetriever = [this] {
            return std::unique_ptr<ferrovan::IFilePermissionsRetriever>(
                new AdjustedPermissions([this](const std::string& path, int granted) {
                    if (vanishAfterCheck.count(path))
                        std::remove(path.c_str());
                    return unreadable.count(path) ? granted & ~ferrovan::IFilePermissionsRetriever::kReadable : granted;
                }));
        };
        result.listingEnters = [this](const std::string& folder, const std::atomic<bool>& stop) {
            if (listingEnters)
                listingEnters(folder, stop);
        };
        return result;
    }

private:
    bool run(bool folder, const std::string& title, std::vector<std::string>& urls)
    {
        chooserTitles.push_back(title);
        folderChooser.push_back(folder);
        if (const std::function<void()> meanwhile = std::exchange(whileOpen, nullptr))
            meanwhile();
        if (choices.empty())
            return false;
        const Choice choice = choices.front();
        choices.pop_front();
        if (!choice)
            return false;
        urls.insert(urls.end(), choice->begin(), choice->end());
        return true;
    }

    template <class Interface> class Chooser : public Interface {
    public:
        Chooser(FakeChooserDesktop& desktop, bool folder) : m_desktop(desktop), m_folder(folder) {}
        void setTitle(const std::string& title) override { m_title = title; }
        bool run(std::vector<std::string>& urls) override { return m_desktop.run(m_folder, m_title, urls); }

    private:
        FakeChooserDesktop& m_desktop;
        bool m_folder;
        std::string m_title;
    };
};

} // namespace fv_test
