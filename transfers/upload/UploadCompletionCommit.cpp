#include "upload/UploadCompletionCommit.h"

#include "db/DbTable.h"
#include "framework/TransferChannel.h"
#include "upload/UploadFileOwner.h"
#include "upload/UploadFileOwnerLink.h"

#include <utility>

namespace fv_transfers {

namespace {

constexpr const char* kCompletions = "completed upload files";

} // namespace

bool CUploadCompletionCommit::store(CUploadFileOwnerLink& link, const UploadFileEnvironment& environment,
                                    std::string fileUid, std::optional<std::uint64_t> singlePart)
{
    CUploadCompletionCommit commit(link, environment, std::move(fileUid), singlePart);
    environment.completions->share(kCompletions, &commit);
    return commit.m_stored;
}

std::shared_ptr<CSharedFolderSync> CUploadCompletionCommit::processCompletions()
{
    // No window: a commit with no sync costs less than a file would wait for others, so the first
    // commits at once and those completing meanwhile share the next.
    static const std::shared_ptr<CSharedFolderSync> shared =
        std::make_shared<CSharedFolderSync>(CSharedFolderSync::Settings{std::chrono::microseconds(0), 64});
    return shared;
}

CUploadCompletionCommit::CUploadCompletionCommit(CUploadFileOwnerLink& link, const UploadFileEnvironment& environment,
                                                 std::string fileUid, std::optional<std::uint64_t> singlePart)
    : m_link(link), m_environment(environment), m_fileUid(std::move(fileUid)), m_singlePart(singlePart)
{
}

void CUploadCompletionCommit::afterSync(int)
{
    // The group's last file goes with the group's rows, in the group's commit; the others' are
    // marked completed in the batch's: an unfinished group is restored with its completed files.
    std::optional<bool> removedWithGroup;
    m_link.withOwner([&](IUploadFileOwner& owner) { removedWithGroup = owner.removeRowsOfCompletedFile(m_fileUid); });
    m_withGroup = removedWithGroup.has_value();
    m_stored = removedWithGroup.value_or(false);
}

void CUploadCompletionCommit::inBatch()
{
    if (m_withGroup)
        return;
    m_stored = m_singlePart ? m_environment.channels->completeWithFile(m_fileUid, *m_singlePart,
                                                                       ITransferChannel::stateCompleted)
                            : m_environment.files->setCompleted(m_fileUid);
}

void CUploadCompletionCommit::batch(const std::function<void()>& body)
{
    const std::optional<CDbConnection::Batch> commit = CDbTable::batchOn(m_environment.files.get(), "update");
    body();
}

} // namespace fv_transfers
