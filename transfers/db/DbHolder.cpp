#include "db/DbHolder.h"

#include "core/base/SharedInstanceSlot.h"
#include "core/config/AppFilesDirectory.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/log/FvTransfersLogger.h"
#include "core/log/LocalTimeOffset.h"

#include <Poco/Data/Extraction.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Timestamp.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <exception>
#include <vector>

#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv_transfers {

namespace {

const char* const kOldDbFileNames[] = {"fv_transfers.db",    "fv_transfers_v2.db", "fv_transfers_v3.db",
                                       "fv_transfers_v4.db", "fv_transfers_v5.db", "fv_transfers_v6.db",
                                       "fv_transfers_v7.db"};

// What SQLite keeps beside the file; a damaged file's journal must not meet its fresh successor.
const char* const kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

CSharedInstanceSlot<CDbHolder>& holderSlot()
{
    // Made first, so that the connector registry outlives a holder kept here until exit.
    static Poco::Data::SessionFactory& sessions = Poco::Data::SessionFactory::instance();
    (void)sessions;
    static CSharedInstanceSlot<CDbHolder> instance;
    return instance;
}

CDbConnection::Outcome checkIntegrity(CDbConnection& connection)
{
    std::vector<std::string> problems;
    const CDbConnection::Outcome outcome = connection.attempt("check", "every", [&](Poco::Data::Session& session) {
        session << "PRAGMA quick_check", Poco::Data::Keywords::into(problems), Poco::Data::Keywords::now;
    });
    if (outcome == CDbConnection::Outcome::Done && !(problems.size() == 1 && problems.front() == "ok"))
        return CDbConnection::Outcome::Damaged;
    return outcome;
}

bool renameOwnerOnly(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) != 0) {
        FV_LOG_ERROR("Unable to move " << from << " aside: " << std::strerror(errno));
        return false;
    }
    // A link moved aside is left as it is: what it names is not ours.
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        ::fchmod(fd, S_IRUSR | S_IWUSR);
        ::close(fd);
    }
    return true;
}

bool exists(const std::string& path)
{
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The companions SQLite left beside the file before we opened it: the evidence worth keeping.
std::vector<std::string> companionsOf(const std::string& path)
{
    std::vector<std::string> found;
    for (const char* suffix : kCompanionSuffixes) {
        if (exists(path + suffix))
            found.push_back(suffix);
    }
    return found;
}

// SQLite plays a journal back into the file and deletes it on the first read; a second name keeps
// its bytes until the file is known sound. Empty when there is no journal to keep.
std::string keepJournal(const std::string& path)
{
    const std::string kept = path + "-journal.kept";
    ::unlink(kept.c_str()); // left by a run that ended during its start-up
    if (::link((path + "-journal").c_str(), kept.c_str()) != 0)
        return std::string();
    return kept;
}

// Keeps the damaged file and the companions it had under one time-stamped name beside them;
// empty when the file itself could not be moved. No companion stays: a log left beside the
// fresh file would be played into it.
std::string moveAside(const std::string& path, const std::vector<std::string>& keptCompanions,
                      const std::string& keptJournal)
{
    // The log's offset: its lock keeps the C library's zone questions one at a time.
    const Poco::Timestamp now;
    const Poco::Timestamp local =
        now + static_cast<Poco::Timestamp::TimeDiff>(CLocalTimeOffset().secondsAt(now.epochTime())) *
                  Poco::Timestamp::resolution();
    const std::string stamp = path + ".damaged-" + Poco::DateTimeFormatter::format(local, "%Y%m%d-%H%M%S");
    std::string aside = stamp;
    for (int n = 2; Poco::File(aside).exists(); ++n)
        aside = stamp + "-" + std::to_string(n);
    if (!renameOwnerOnly(path, aside))
        return std::string();
    if (!keptJournal.empty())
        renameOwnerOnly(keptJournal, aside + "-journal");
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = path + suffix;
        if (!exists(companion))
            continue;
        if (!keptJournal.empty() && std::strcmp(suffix, "-journal") == 0) {
            ::unlink(companion.c_str()); // the same file, kept under its second name
            continue;
        }
        const bool kept = std::find(keptCompanions.begin(), keptCompanions.end(), suffix) != keptCompanions.end();
        if (kept && renameOwnerOnly(companion, aside + suffix))
            continue;
        if (::unlink(companion.c_str()) != 0)
            FV_LOG_ERROR("Unable to delete " << companion << ": " << std::strerror(errno));
    }
    return aside;
}

} // namespace

constexpr std::chrono::milliseconds CDbHolder::kStartupBound;

std::string withTrailingSlash(const std::string& folder)
{
    if (!folder.empty() && folder.back() == '/')
        return folder;
    return folder + "/";
}

std::shared_ptr<CDbHolder> CDbHolder::getInstance()
{
    return holderSlot().getOrCreate([] { return openDefault(CDbConnection::kBusyTimeoutSeconds); });
}

bool CDbHolder::createInstance(std::size_t busyTimeoutSeconds)
{
    const bool replaced = holderSlot().replaceUnless(
        [](const std::shared_ptr<CDbHolder>& current) { return current.use_count() > 1 || current->isInUse(); },
        [busyTimeoutSeconds] { return openDefault(busyTimeoutSeconds); });
    if (!replaced) {
        FV_LOG_WARNING("The transfer database is in use; keeping the open connection");
        return false;
    }
    return getInstance()->isConnected();
}

void CDbHolder::releaseInstance()
{
    holderSlot().take();
}

std::shared_ptr<CDbHolder> CDbHolder::openDefault(std::size_t busyTimeoutSeconds)
{
    const std::string path = makeDbFilePath(CFvTransfersGlobalConfig::getDbFileName());
    removeOldDbFiles();
    return std::make_shared<CDbHolder>(path, busyTimeoutSeconds);
}

std::string CDbHolder::makeDbFilePath(const std::string& fileName)
{
    const std::string folder = getAppFilesDirectory();
    return folder.empty() ? fileName : withTrailingSlash(folder) + fileName;
}

void CDbHolder::removeOldDbFiles()
{
    for (const char* name : kOldDbFileNames) {
        try {
            Poco::File file(makeDbFilePath(name));
            if (file.exists())
                file.remove();
        } catch (const std::exception& e) {
            FV_LOG_WARNING("Exception when removing old DB: " << e.what());
        }
    }
}

CDbHolder::CDbHolder(const std::string& dbFilePath, std::size_t busyTimeoutSeconds,
                     std::chrono::milliseconds startupBound)
    : m_startupBound(startupBound), m_startupDeadline(CDbConnection::Clock::now() + startupBound)
{
    const std::vector<std::string> companions = companionsOf(dbFilePath);
    const std::string keptJournal = keepJournal(dbFilePath);
    m_connection = open(dbFilePath, busyTimeoutSeconds);
    CDbConnection::Outcome health = CDbConnection::Outcome::Failed;
    runStartupStep([&] { health = checkIntegrity(*m_connection); });
    if (health != CDbConnection::Outcome::Damaged && !keptJournal.empty())
        ::unlink(keptJournal.c_str());
    if (health == CDbConnection::Outcome::Damaged) {
        // Closed before its files move, without folding its log into it or deleting the log.
        m_connection->closeLeavingFiles();
        m_connection.reset();
        const std::string aside = moveAside(dbFilePath, companions, keptJournal);
        if (!aside.empty())
            FV_LOG_ERROR("The transfer database was damaged; it is kept as " << aside << " and a new one is started");
        m_connection = open(dbFilePath, busyTimeoutSeconds);
    }
    if (isConnected() && isReadOnly())
        FV_LOG_ERROR("The transfer database "
                     << dbFilePath << " is read-only: stored transfers are restored, new state is not saved this run");
    // Built even without a connection: users get tables that report failure, never null.
    if (health == CDbConnection::Outcome::Busy || !runStartupStep([&] { createTables(); }))
        readHeldFile(busyTimeoutSeconds);
}

std::shared_ptr<CDbConnection> CDbHolder::open(const std::string& dbFilePath, std::size_t busyTimeoutSeconds)
{
    std::string error;
    auto connection = CDbConnection::open(dbFilePath, busyTimeoutSeconds, error);
    if (!connection->isOpen())
        FV_LOG_ERROR("Unable to connect to database. Exception is: " << error);
    return connection;
}

bool CDbHolder::runStartupStep(const std::function<void()>& step)
{
    CDbConnection::StartupWait wait(*m_connection, m_startupDeadline);
    step();
    return !wait.timedOut();
}

void CDbHolder::readHeldFile(std::size_t busyTimeoutSeconds)
{
    const std::string path = m_connection->path();
    m_connection->close();
    std::string error;
    m_connection = CDbConnection::openReadOnly(path, busyTimeoutSeconds, error);
    // The bound is over: what the other program does not let us read now is not waited for.
    if (runStartupStep([&] { createTables(); }) && isConnected()) {
        FV_LOG_ERROR("The transfer database " << path
                                              << " is locked by another program: stored transfers are restored "
                                                 "read-only, new state is not saved this run");
        return;
    }
    FV_LOG_ERROR("The transfer database " << path << " stayed locked by another program for " << m_startupBound.count()
                                          << " ms; new state is not saved this run");
    m_connection->close();
}

void CDbHolder::createTables()
{
    m_groups = std::make_shared<CGroupsDbInfo>(m_connection);
    m_files = std::make_shared<CFilesDbInfo>(m_connection);
    m_channels = std::make_shared<CChannelsDbInfo>(m_connection);
    m_downloadChannels = std::make_shared<CDownloadChannelsDbInfo>(m_connection);
    m_downloadGroups = std::make_shared<CDbDownloadGroupInfoAggregator>(m_connection);
    m_downloadFiles = std::make_shared<CDownloadFilesDbInfo>(m_connection);
}

CDbConnection::Clock::time_point CDbHolder::startupDeadline() const
{
    const auto now = CDbConnection::Clock::now();
    return now < m_startupDeadline ? m_startupDeadline : now + m_startupBound;
}

CDbHolder::~CDbHolder()
{
    // Tables go in reverse order; the connection closes when its last user lets go.
    m_downloadFiles.reset();
    m_downloadGroups.reset();
    m_downloadChannels.reset();
    m_channels.reset();
    m_files.reset();
    m_groups.reset();
}

bool CDbHolder::isInUse() const
{
    return m_groups.use_count() > 1 || m_files.use_count() > 1 || m_channels.use_count() > 1 ||
           m_downloadChannels.use_count() > 1 || m_downloadGroups.use_count() > 1 || m_downloadFiles.use_count() > 1;
}

} // namespace fv_transfers
