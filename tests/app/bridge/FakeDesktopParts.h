#pragma once

#include "shell/AlertDialog.h"
#include "shell/FilePermissionsRetriever.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fv_test {

// The system's permissions, adjusted by the test: the tests may run as root, who may read and
// write anything.
class AdjustedPermissions : public ferrovan::IFilePermissionsRetriever {
public:
    using Adjust = std::function<int(const std::string& path, int granted)>;

    explicit AdjustedPermissions(Adjust adjust) : m_adjust(std::move(adjust)) {}
    int getPermissions(const std::string& path) override { return m_adjust(path, m_system->getPermissions(path)); }

private:
    Adjust m_adjust;
    const std::unique_ptr<ferrovan::IFilePermissionsRetriever> m_system = ferrovan::createFilePermissionsRetriever();
};

// An alert the user closes at once; its text is kept.
class RecordingAlert : public ferrovan::IAlertDialog {
public:
    explicit RecordingAlert(std::vector<std::string>& texts) : m_texts(texts) {}
    void show(const std::string& text, int, ferrovan::INativeUiDataHolder*) override { m_texts.push_back(text); }
    void open(const std::string& text, int, ferrovan::INativeUiDataHolder*, std::function<void()> closed) override
    {
        m_texts.push_back(text);
        closed();
    }

private:
    std::vector<std::string>& m_texts;
};

} // namespace fv_test
