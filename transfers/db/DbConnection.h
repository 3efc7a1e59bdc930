#pragma once

#include "db/DbStatement.h"

#include <Poco/Data/Session.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace fv_transfers {

// The one connection to the transfer database, shared by every table object. One mutex
// serialises every statement: a POCO session must not run statements from two threads at once,
// and engine, channel, executor and UI threads all write transfer state.
class CDbConnection {
public:
    static const std::size_t kBusyTimeoutSeconds = 60;

    using Clock = std::chrono::steady_clock;
    using Body = std::function<void(Poco::Data::Session&)>;

    // Why a statement failed; `Damaged` is a file that is no database or has corrupt pages.
    enum class Outcome { Done, Busy, Damaged, Failed };

    // While alive, the statements this thread runs on the connection wait for a file held by
    // another connection only until `deadline`, so a start-up never waits one busy time-out per
    // statement. Other threads keep the busy time-out. A statement that gives up at the deadline
    // is not logged: the owner of the start-up reports it once. With a deadline already past, a
    // statement does not wait for this process's statement in progress either (which may itself
    // wait for that file): it gives up at once as busy.
    class StartupWait {
    public:
        StartupWait(CDbConnection& connection, Clock::time_point deadline);
        ~StartupWait();
        StartupWait(const StartupWait&) = delete;
        StartupWait& operator=(const StartupWait&) = delete;

        bool timedOut() const { return m_timedOut; }

    private:
        friend class CDbConnection;
        CDbConnection& m_connection;
        const Clock::time_point m_deadline;
        bool m_timedOut = false; // written by statements of the owning thread only
    };

    // Opens (creating it owner-only when missing) the database file; a file that exists but may
    // not be written, or whose folder may not be written, is opened read-only and read as it is,
    // with the commits its -wal holds when that can be read (a log line says when it cannot). A
    // writing open switches the file to write-ahead logging with synchronous=NORMAL (-wal and
    // -shm take the file's owner-only mode). A statement waits up to the busy time-out for another
    // connection or process to release the file. Never throws: a connection that could not be
    // opened refuses every statement, and `error` says why.
    static std::shared_ptr<CDbConnection> open(const std::string& path, std::size_t busyTimeoutSeconds,
                                               std::string& error);
    // The same read-only whatever the rights, leaving the file and its journal mode as they are:
    // for a file another program holds while it lets others read.
    static std::shared_ptr<CDbConnection> openReadOnly(const std::string& path, std::size_t busyTimeoutSeconds,
                                                       std::string& error);

    ~CDbConnection();
    CDbConnection(const CDbConnection&) = delete;
    CDbConnection& operator=(const CDbConnection&) = delete;

    bool isOpen() const;
    // Rows can be read, every write fails.
    bool isReadOnly() const { return m_readOnly; }
    const std::string& path() const { return m_path; }
    // Write transactions committed on the connection so far (SQLite's commit hook): what the
    // database costs a transfer, in the tests and measurements that count it.
    std::uint64_t writeCommits() const { return m_writeCommits.load(std::memory_order_relaxed); }

    // Every statement this thread runs on the connection while it lives shares one transaction,
    // committed at its end, so a crash keeps all of them or none. Holds the database mutex for its
    // life: it must not wait for a thread that may run a statement. A call that runs in a
    // transaction of its own runs in a savepoint within it, so its failure undoes only its own
    // statements. Without a session, or when the transaction cannot begin, statements run alone.
    class Batch {
    public:
        Batch(CDbConnection& connection, const char* verb, const std::string& table);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        CDbConnection& m_connection;
        const char* const m_verb;
        const std::string m_table;
        // False for a batch opened within another of the same thread, which it simply joins.
        const bool m_outermost;
        std::unique_lock<std::mutex> m_lock;
        bool m_begun = false;
    };

    // Runs `body` under the database mutex. False when there is no open session (silently: the
    // opener reported that once) or when the body threw; a throw is logged as
    // "Exception when trying to <verb> <table> table. <reason>".
    bool run(const char* verb, const std::string& table, const Body& body);
    // The same inside one transaction, rolled back when any statement fails.
    bool runInTransaction(const char* verb, const std::string& table, const Body& body);
    // The same as run, telling why it failed.
    Outcome attempt(const char* verb, const std::string& table, const Body& body);

    // Inside a body only: the statement of `sql`, prepared once and kept for the connection's
    // life. Values are always bound, never spliced into `sql`.
    CDbStatement statement(const std::string& sql);

    // Closes the session now; every later statement fails. Table users that still hold it get
    // failures rather than a dangling session.
    void close();
    // The same, leaving the file and its -wal and -shm exactly as they are: no checkpoint, nothing
    // deleted. For a damaged file, whose log may hold the last commits.
    void closeLeavingFiles();

private:
    explicit CDbConnection(const std::string& path, std::size_t busyTimeoutSeconds);
    static std::shared_ptr<CDbConnection> connect(const std::string& path, std::size_t busyTimeoutSeconds,
                                                  std::string& error, bool readOnly);
    Outcome execute(const char* verb, const std::string& table, const Body& body, bool transactional);
    // Takes m_mutex into `lock`; false (the start-up marked timed out) when a start-up past its
    // deadline could not have it within a short bound.
    bool lockForStatement(std::unique_lock<std::mutex>& lock, StartupWait* startupWait);
    // Under m_mutex: when the next statement stops waiting for another process.
    void armWaitDeadline(const StartupWait* startupWait);
    // Under m_mutex: undoes the transaction (or, `inBatch`, the savepoint) a failed statement began.
    void rollBack(bool inBatch, const std::string& table);
    // Locks m_mutex unless this thread's batch holds it.
    std::unique_lock<std::mutex> lockUnlessBatch() const;
    StartupWait* startupWaitOfThisThread() const;
    bool ownsBatch() const;
    void closeLocked();
    void finalizeStatements();
    sqlite3* handle() const;
    // Runs `sql` through its kept statement; under m_mutex.
    void runSql(const std::string& sql);
    static int onBusy(void* connection, int attempts);
    static int onCommit(void* connection);

    const std::string m_path;
    const std::chrono::seconds m_busyTimeout;
    bool m_readOnly = false;
    mutable std::mutex m_mutex;
    std::unique_ptr<Poco::Data::Session> m_session;
    bool m_connectorRegistered = false;
    // Guarded by m_mutex: when the running statement stops waiting.
    Clock::time_point m_waitDeadline;
    // The start-ups under way; their own lock, taken alone, so that registering one never waits
    // for a statement.
    mutable std::mutex m_startupWaitsMutex;
    std::map<std::thread::id, StartupWait*> m_startupWaits;
    struct KeptStatement {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
    };
    // Guarded by m_mutex, finalised before the session closes.
    std::unordered_map<std::string, KeptStatement> m_statements;
    // The thread whose Batch holds m_mutex; its statements run without taking it again.
    std::atomic<std::thread::id> m_batchOwner{};
    std::atomic<std::uint64_t> m_writeCommits{0};
};

} // namespace fv_transfers
