#include "db/DbConnection.h"

#include "core/log/FvTransfersLogger.h"

#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/SessionFactory.h>
#include <Poco/Exception.h>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv_transfers {

namespace {

// The file holds bucket tokens and signed URLs: it is created owner-only, and a file left with
// wider rights by an older build is narrowed. SQLite gives its -wal and -shm files the file's mode.
// False for a file that exists but may not be written: SQLite then opens it read-only.
bool prepareOwnerOnlyFile(const std::string& path)
{
    // Never through a link: the file it names may be anybody's, anywhere. SQLite still opens
    // what the link names, and a file that is no database is moved aside, the link with it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const int openErrno = errno;
        if (openErrno == ELOOP) {
            FV_LOG_WARNING("The transfer database " << path << " is a link; the mode of what it names is left alone");
            return true;
        }
        if ((openErrno == EACCES || openErrno == EPERM || openErrno == EROFS) && ::access(path.c_str(), R_OK) == 0)
            return false;
        throw Poco::FileException("cannot create " + path + ": " + std::strerror(openErrno));
    }
    const bool narrowed = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    const int fchmodErrno = errno;
    ::close(fd);
    if (!narrowed)
        FV_LOG_WARNING("Unable to make the transfer database owner-only: " << std::strerror(fchmodErrno));
    return true;
}

// What stands at the file's path when it is there and is no regular file: no database can be
// read from it, and SQLite would retry a FIFO until the busy time-out ends. Judged by what a link
// names, as SQLite opens that. Empty when there is nothing or a regular file.
std::string otherThanAFile(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode))
        return std::string();
    const char* kind = S_ISDIR(status.st_mode)    ? "a folder"
                       : S_ISFIFO(status.st_mode) ? "a FIFO"
                       : S_ISSOCK(status.st_mode) ? "a socket"
                                                  : "a device";
    return path + " is " + kind + ", not a regular file";
}

std::string reasonOf(const std::exception& e)
{
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&e))
        return poco->displayText();
    return e.what();
}

std::unique_ptr<Poco::Data::Session> openSession(const std::string& connectionString)
{
    return std::make_unique<Poco::Data::Session>(Poco::Data::SessionFactory::instance().create(
        Poco::Data::SQLite::Connector::KEY, connectionString, CDbConnection::kBusyTimeoutSeconds));
}

// False only when SQLite cannot open what reading takes, `reason` saying why; a busy or damaged
// file is left to the statements and the holder.
bool canOpenForReading(Poco::Data::Session& session, std::string& reason)
{
    try {
        int tables = 0;
        session << "SELECT COUNT(*) FROM sqlite_master", Poco::Data::Keywords::into(tables), Poco::Data::Keywords::now;
    } catch (const Poco::Data::SQLite::CantOpenDBFileException& e) {
        reason = e.displayText();
        return false;
    } catch (const Poco::Data::SQLite::ReadOnlyException& e) {
        reason = e.displayText(); // how a missing -shm that may not be created shows
        return false;
    } catch (const std::exception&) {
    }
    return true;
}

// The URI that opens the file with SQLite's `parameters`.
std::string uriOf(const std::string& path, const char* parameters)
{
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            uri += escaped;
        } else {
            uri += c;
        }
    }
    return uri + "?" + parameters;
}

bool folderIsWritable(const std::string& path)
{
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Byte 19 of the header: 2 in a file that keeps its commits in a write-ahead log.
bool isWriteAheadLogged(const std::string& path)
{
    unsigned char header[20] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    return read && header[19] == 2;
}

std::int64_t sizeOf(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_size) : -1;
}

// A file we may not write, or in a folder we may not write. SQLite reads a file in write-ahead
// mode through a -shm, and refuses to read it at all when it can make none. So the file is read
// with the -wal and -shm left beside it, writing neither; and as it stands on disk (immutable) when
// it has no -wal, or its -wal cannot be read that way: its last commits are then left out, and the
// log says so. Immutable suits only a file that nothing writes: nothing of ours can, since we may
// not write the file or make a -wal or -shm in its folder, and another process of ours is kept off
// the folder by its lock.
std::unique_ptr<Poco::Data::Session> openUnwritable(const std::string& path)
{
    if (!isWriteAheadLogged(path))
        return openSession(uriOf(path, "mode=ro"));
    const std::int64_t logSize = sizeOf(path + "-wal");
    if (logSize < 0)
        return openSession(uriOf(path, "immutable=1"));
    auto session = openSession(uriOf(path, "mode=ro&readonly_shm=1"));
    std::string reason;
    if (canOpenForReading(*session, reason))
        return session;
    if (logSize > 0)
        FV_LOG_ERROR("The log " << path << "-wal of the transfer database cannot be read (" << reason
                                << "): its last commits are not restored");
    return openSession(uriOf(path, "immutable=1"));
}

// A commit in WAL mode with NORMAL sync appends to the log without an fsync of the database,
// which turns a 1000-row channel plan from seconds into milliseconds; a power cut may lose the
// last commits but never corrupts. The mode is stored in the file; the sync level is not, so
// both are set on every writing open. A file held by another program keeps its journal for
// this run rather than failing the open: the start-up decides about a locked file.
void useWriteAheadLog(Poco::Data::Session& session, const std::string& path)
{
    try {
        std::string mode;
        session << "PRAGMA journal_mode=WAL", Poco::Data::Keywords::into(mode), Poco::Data::Keywords::now;
        session << "PRAGMA synchronous=NORMAL", Poco::Data::Keywords::now;
        if (mode != "wal")
            FV_LOG_WARNING("The transfer database " << path << " stays in journal mode " << mode);
    } catch (const std::exception& e) {
        FV_LOG_WARNING("Unable to switch the transfer database " << path << " to write-ahead logging: " << reasonOf(e));
    }
}

CDbConnection::Outcome outcomeOf(const std::exception& e)
{
    if (dynamic_cast<const Poco::Data::SQLite::DBLockedException*>(&e) ||
        dynamic_cast<const Poco::Data::SQLite::TableLockedException*>(&e))
        return CDbConnection::Outcome::Busy;
    // SQLITE_NOTADB and SQLITE_CORRUPT both arrive as this one.
    if (dynamic_cast<const Poco::Data::SQLite::CorruptImageException*>(&e))
        return CDbConnection::Outcome::Damaged;
    return CDbConnection::Outcome::Failed;
}

const std::string kBegin = "BEGIN IMMEDIATE";
const std::string kCommit = "COMMIT";
const std::string kRollback = "ROLLBACK";
// A call's own transaction within a batch.
const std::string kSavepoint = "SAVEPOINT fv_call";
const std::string kReleaseSavepoint = "RELEASE fv_call";
const std::string kRollbackToSavepoint = "ROLLBACK TO fv_call";

} // namespace

CDbConnection::Batch::Batch(CDbConnection& connection, const char* verb, const std::string& table)
    : m_connection(connection), m_verb(verb), m_table(table), m_outermost(!connection.ownsBatch())
{
    if (!m_outermost)
        return;
    m_lock = std::unique_lock<std::mutex>(m_connection.m_mutex);
    m_connection.m_batchOwner.store(std::this_thread::get_id());
    if (!m_connection.m_session || m_connection.m_readOnly)
        return;
    m_connection.m_waitDeadline = Clock::now() + m_connection.m_busyTimeout;
    try {
        m_connection.runSql(kBegin);
        m_begun = true;
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Exception when trying to " << m_verb << " " << m_table << " table. " << reasonOf(e));
    }
}

CDbConnection::Batch::~Batch()
{
    if (!m_outermost)
        return;
    // SQLite may have rolled the whole transaction back already, when a statement failed for want
    // of memory or disk: there is nothing left to commit.
    if (m_begun && m_connection.m_session && !::sqlite3_get_autocommit(m_connection.handle())) {
        m_connection.m_waitDeadline = Clock::now() + m_connection.m_busyTimeout;
        try {
            m_connection.runSql(kCommit);
        } catch (const std::exception& e) {
            FV_LOG_ERROR("Exception when trying to " << m_verb << " " << m_table << " table. " << reasonOf(e));
            m_connection.rollBack(false, m_table);
        }
    }
    m_connection.m_batchOwner.store(std::thread::id());
}

CDbConnection::StartupWait::StartupWait(CDbConnection& connection, Clock::time_point deadline)
    : m_connection(connection), m_deadline(deadline)
{
    std::lock_guard<std::mutex> lock(m_connection.m_startupWaitsMutex);
    m_connection.m_startupWaits[std::this_thread::get_id()] = this;
}

CDbConnection::StartupWait::~StartupWait()
{
    std::lock_guard<std::mutex> lock(m_connection.m_startupWaitsMutex);
    m_connection.m_startupWaits.erase(std::this_thread::get_id());
}

CDbConnection::CDbConnection(const std::string& path, std::size_t busyTimeoutSeconds)
    : m_path(path), m_busyTimeout(static_cast<std::chrono::seconds::rep>(busyTimeoutSeconds))
{
}

std::shared_ptr<CDbConnection> CDbConnection::open(const std::string& path, std::size_t busyTimeoutSeconds,
                                                   std::string& error)
{
    return connect(path, busyTimeoutSeconds, error, false);
}

std::shared_ptr<CDbConnection> CDbConnection::openReadOnly(const std::string& path, std::size_t busyTimeoutSeconds,
                                                           std::string& error)
{
    return connect(path, busyTimeoutSeconds, error, true);
}

std::shared_ptr<CDbConnection> CDbConnection::connect(const std::string& path, std::size_t busyTimeoutSeconds,
                                                      std::string& error, bool readOnly)
{
    std::shared_ptr<CDbConnection> connection(new CDbConnection(path, busyTimeoutSeconds));
    try {
        const std::string odd = otherThanAFile(path);
        if (!odd.empty())
            throw Poco::FileException(odd);
        Poco::Data::SQLite::Connector::registerConnector();
        connection->m_connectorRegistered = true;
        connection->m_readOnly = readOnly || !prepareOwnerOnlyFile(path) || !folderIsWritable(path);
        // A file held by another program is read with SQLite's locks and -shm as usual: that
        // program may still be writing it.
        auto session = !connection->m_readOnly ? openSession(path)
                       : readOnly              ? openSession(uriOf(path, "mode=ro"))
                                               : openUnwritable(path);
        // Our own handler, so that one wait can end at a start-up deadline rather than a time-out.
        ::sqlite3_busy_handler(Poco::Data::SQLite::Utility::dbHandle(*session), &CDbConnection::onBusy,
                               connection.get());
        ::sqlite3_commit_hook(Poco::Data::SQLite::Utility::dbHandle(*session), &CDbConnection::onCommit,
                              connection.get());
        if (!connection->m_readOnly)
            useWriteAheadLog(*session, path);
        connection->m_session = std::move(session);
    } catch (const std::exception& e) {
        error = reasonOf(e);
    }
    return connection;
}

CDbConnection::~CDbConnection()
{
    closeLocked();
    // Unregistered only once the session is closed; the connector counts registrations.
    if (m_connectorRegistered) {
        try {
            Poco::Data::SQLite::Connector::unregisterConnector();
        } catch (const std::exception&) {
        }
    }
}

bool CDbConnection::isOpen() const
{
    const auto lock = lockUnlessBatch();
    return m_session != nullptr;
}

bool CDbConnection::ownsBatch() const
{
    return m_batchOwner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

std::unique_lock<std::mutex> CDbConnection::lockUnlessBatch() const
{
    return ownsBatch() ? std::unique_lock<std::mutex>(m_mutex, std::defer_lock) : std::unique_lock<std::mutex>(m_mutex);
}

sqlite3* CDbConnection::handle() const
{
    return Poco::Data::SQLite::Utility::dbHandle(*m_session);
}

CDbStatement CDbConnection::statement(const std::string& sql)
{
    if (!m_session)
        throw Poco::IllegalStateException("the transfer database is closed");
    sqlite3* const database = handle();
    KeptStatement& kept = m_statements[sql];
    // A statement already in use (a query read while another runs the same SQL) gets one of its own.
    if (kept.statement && !kept.inUse)
        return CDbStatement(database, kept.statement, &kept.inUse);
    sqlite3_stmt* prepared = nullptr;
    const int code = ::sqlite3_prepare_v3(database, sql.c_str(), static_cast<int>(sql.size() + 1),
                                          kept.statement ? 0 : SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
    if (code != SQLITE_OK) {
        if (!kept.statement)
            m_statements.erase(sql);
        Poco::Data::SQLite::Utility::throwException(database, code & 0xff, sql);
    }
    if (kept.statement)
        return CDbStatement(database, prepared, nullptr);
    kept.statement = prepared;
    return CDbStatement(database, kept.statement, &kept.inUse);
}

void CDbConnection::runSql(const std::string& sql)
{
    statement(sql).run();
}

bool CDbConnection::run(const char* verb, const std::string& table, const Body& body)
{
    return execute(verb, table, body, false) == Outcome::Done;
}

bool CDbConnection::runInTransaction(const char* verb, const std::string& table, const Body& body)
{
    return execute(verb, table, body, true) == Outcome::Done;
}

CDbConnection::Outcome CDbConnection::attempt(const char* verb, const std::string& table, const Body& body)
{
    return execute(verb, table, body, false);
}

namespace {
constexpr std::chrono::seconds kNoWaitBound{2};
} // namespace

CDbConnection::StartupWait* CDbConnection::startupWaitOfThisThread() const
{
    std::lock_guard<std::mutex> lock(m_startupWaitsMutex);
    const auto startup = m_startupWaits.find(std::this_thread::get_id());
    return startup == m_startupWaits.end() ? nullptr : startup->second;
}

int CDbConnection::onCommit(void* connection)
{
    static_cast<CDbConnection*>(connection)->m_writeCommits.fetch_add(1, std::memory_order_relaxed);
    return 0; // the commit goes ahead
}

int CDbConnection::onBusy(void* connection, int attempts)
{
    // Runs inside a statement, so under m_mutex.
    const auto remaining = static_cast<CDbConnection*>(connection)->m_waitDeadline - Clock::now();
    if (remaining <= Clock::duration::zero())
        return 0;
    const auto backoff = std::chrono::milliseconds(std::min(50, 1 << std::min(attempts, 6)));
    const auto pause = std::min<Clock::duration>(remaining, backoff);
    ::sqlite3_sleep(
        std::max(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(pause).count())));
    return 1;
}

void CDbConnection::close()
{
    const auto lock = lockUnlessBatch();
    closeLocked();
}

void CDbConnection::closeLeavingFiles()
{
    const auto lock = lockUnlessBatch();
    if (m_session)
        ::sqlite3_db_config(handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    closeLocked();
}

void CDbConnection::finalizeStatements()
{
    for (auto& kept : m_statements)
        ::sqlite3_finalize(kept.second.statement);
    m_statements.clear();
}

void CDbConnection::closeLocked()
{
    if (!m_session)
        return;
    // A statement left unfinalised would keep SQLite from closing the file (and from
    // checkpointing its log) for the rest of the process.
    finalizeStatements();
    try {
        m_session->close();
    } catch (const std::exception&) {
    }
    m_session.reset();
}

bool CDbConnection::lockForStatement(std::unique_lock<std::mutex>& lock, StartupWait* startupWait)
{
    if (!startupWait || startupWait->m_deadline > Clock::now()) {
        lock.lock();
        return true;
    }
    // This process's statement in progress ends within moments, unless it waits for
    // another process: then this one gives up within a bound of its own.
    const Clock::time_point giveUp = Clock::now() + kNoWaitBound;
    while (!lock.try_lock()) {
        if (Clock::now() >= giveUp) {
            startupWait->m_timedOut = true;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CDbConnection::armWaitDeadline(const StartupWait* startupWait)
{
    m_waitDeadline = Clock::now() + m_busyTimeout;
    if (startupWait)
        m_waitDeadline = std::min(m_waitDeadline, startupWait->m_deadline);
}

void CDbConnection::rollBack(bool inBatch, const std::string& table)
{
    try {
        if (inBatch) {
            runSql(kRollbackToSavepoint);
            runSql(kReleaseSavepoint);
        } else {
            runSql(kRollback);
        }
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Unable to roll back a transaction on " << table << " table. " << reasonOf(e));
    }
}

CDbConnection::Outcome CDbConnection::execute(const char* verb, const std::string& table, const Body& body,
                                              bool transactional)
{
    const bool inBatch = ownsBatch();
    StartupWait* const startupWait = startupWaitOfThisThread();
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    if (!inBatch && !lockForStatement(lock, startupWait))
        return Outcome::Busy;
    if (!m_session)
        return Outcome::Failed;
    Poco::Data::Session& session = *m_session;
    armWaitDeadline(startupWait);
    Outcome outcome = Outcome::Done;
    bool begun = false;
    try {
        if (transactional) {
            // IMMEDIATE takes the write lock up front, so another process holding the file makes
            // us wait for the busy time-out instead of failing half-way.
            runSql(inBatch ? kSavepoint : kBegin);
            begun = true;
        }
        body(session);
        if (begun)
            runSql(inBatch ? kReleaseSavepoint : kCommit);
        return Outcome::Done;
    } catch (const std::exception& e) {
        outcome = outcomeOf(e);
        if (startupWait && outcome == Outcome::Busy)
            startupWait->m_timedOut = true;
        else
            FV_LOG_ERROR("Exception when trying to " << verb << " " << table << " table. " << reasonOf(e));
    }
    if (begun)
        rollBack(inBatch, table);
    return outcome;
}

} // namespace fv_transfers
