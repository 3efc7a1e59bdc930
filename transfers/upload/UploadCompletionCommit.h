#pragma once

#include "core/files/SharedFolderSync.h"
#include "upload/UploadFileEnvironment.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace fv_transfers {

class CUploadFileOwnerLink;

// Stores that the service holds a whole upload file, in one commit with the files completing at
// the same time; a group's last file instead takes its rows out with the group's. The file
// reports COMPLETED only after this commit, and a restart never sends it again. What a file does
// in its batch runs on the thread that leads the batch.
class CUploadCompletionCommit : public IFolderSyncWaiter {
public:
    // `singlePart`: the offset of the file's one part, whose row is marked completed with it.
    // Returns once the commit ended, with whether it succeeded. Called with no lock of the file's
    // held.
    static bool store(CUploadFileOwnerLink& link, const UploadFileEnvironment& environment, std::string fileUid,
                      std::optional<std::uint64_t> singlePart);
    // Where the upload files given none gather their completions' commits.
    static std::shared_ptr<CSharedFolderSync> processCompletions();

    void afterSync(int result) override;
    void inBatch() override;
    void batch(const std::function<void()>& body) override;

private:
    CUploadCompletionCommit(CUploadFileOwnerLink& link, const UploadFileEnvironment& environment, std::string fileUid,
                            std::optional<std::uint64_t> singlePart);

    CUploadFileOwnerLink& m_link;
    const UploadFileEnvironment& m_environment;
    const std::string m_fileUid;
    const std::optional<std::uint64_t> m_singlePart;
    bool m_withGroup = false;
    bool m_stored = false;
};

} // namespace fv_transfers
