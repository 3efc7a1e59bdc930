#pragma once

#include <memory>
#include <string>

namespace fv_transfers {

class ILocalFile;

// The temporary file a download writes into: its name (UTF-8; empty when none exists) and the
// file open since it was made, handed to its only channel and closed once the download is put in
// place or fails (null when the download was restored or has several ranges' channels: each
// attempt then opens its own). The download file calls it under its lock only.
class CDownloadTempFile {
public:
    CDownloadTempFile();
    ~CDownloadTempFile();

    const std::string& path() const { return m_path; }
    // A name stored in the file's row, the file not opened.
    void restore(const std::string& path) { m_path = path; }
    // The file was made and is open.
    void made(const std::string& path, const std::shared_ptr<ILocalFile>& file);
    // The name is let go of (the file was renamed into place).
    void forget() { m_path.clear(); }
    // The name, which the download no longer holds.
    std::string takePath();

    const std::shared_ptr<ILocalFile>& openFile() const { return m_file; }
    // The open file, which the download no longer holds; null when none.
    std::shared_ptr<ILocalFile> takeFile();

private:
    std::string m_path;
    std::shared_ptr<ILocalFile> m_file;
};

} // namespace fv_transfers
