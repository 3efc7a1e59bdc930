#pragma once

#include "core/http/CryptoInitializerOpenSsl.h"
#include "records/DatabaseAccess.h"

#include <memory>

namespace fv_transfers {

class CAppFolderLock;
class CCurlGlobal;

// What the library starts for a process, owned by one object: made by
// CFvTransfersInitializer::initialize, ended by unitialize. It starts, in this order, the log,
// the lock of the application files folder, the crypto library, libcurl's global state, the
// service thread, the database holder (opened by its first user), the sleep notifier holder, the
// failed-group restarter and the file progress sender (each made by its first user), and ends
// them in the reverse order. Holders of a part (a table, a notifier, a connection's handle) keep
// what they hold working after the end; a restarter or progress sender they hold is stopped.
class CTransfersRuntime {
public:
    // Throws std::runtime_error naming the part that could not start, after ending the parts
    // already started; CAppFolderLock::CInUseException when another process holds the folder or
    // no lock of it can be had.
    CTransfersRuntime();
    ~CTransfersRuntime();
    CTransfersRuntime(const CTransfersRuntime&) = delete;
    CTransfersRuntime& operator=(const CTransfersRuntime&) = delete;

    // Opens the database holder now unless a user did before; what it allows.
    DatabaseAccess openDatabase();

private:
    enum class Part {
        none,
        log,
        folderLock,
        crypto,
        curl,
        serviceThread,
        database,
        sleepNotifier,
        restarter,
        progressSender
    };

    void start();
    void end();

    Part m_started = Part::none;
    std::unique_ptr<CAppFolderLock> m_folderLock;
    CCryptoInitializerOpenSsl m_crypto;
    std::shared_ptr<CCurlGlobal> m_curl;
};

} // namespace fv_transfers
