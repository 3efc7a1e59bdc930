#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/InvalidCertificateHandler.h>
#include <Poco/Net/PrivateKeyPassphraseHandler.h>
#include <Poco/SharedPtr.h>

#include <cstddef>
#include <string>

namespace fv_transfers {

// The process's TLS client context, which the manager proxies hold through their
// CPocoSslInitializer. Loading the trusted certificates into it costs about a quarter of a
// billion instructions, which a process that only ever speaks plain HTTP never needs: so it is
// built when the first HTTPS connection starts while a proxy holds it, once, and handed to the
// SSL manager then. A failure to build it fails that connection (with its cause in the
// connection's error text and an error line) instead of the proxy's start; the next HTTPS
// connection tries again. The last holder to go drops it, as the SSL manager's shutdown does.
class CTlsClientContext {
public:
    static CTlsClientContext& getInstance();

    CTlsClientContext() = default;
    CTlsClientContext(const CTlsClientContext&) = delete;
    CTlsClientContext& operator=(const CTlsClientContext&) = delete;

    // A proxy's initializer began or ended. While nothing is built yet, the context is to be
    // built with its extra trusted file and handed to the SSL manager with its handlers.
    void hold(const std::string& caCertificatesFile,
              const Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler>& passphraseHandler,
              const Poco::SharedPtr<Poco::Net::InvalidCertificateHandler>& certificateHandler);
    void release();

    // Before an HTTPS connection: true once the context is built or when no proxy holds one;
    // false with the cause in `errorText` when it cannot be built.
    bool ensureBuilt(std::string& errorText);

    // Contexts built since the process started.
    std::size_t buildCount() const;

private:
    mutable Poco::FastMutex m_mutex;
    std::size_t m_holders = 0;
    std::size_t m_builds = 0;
    std::string m_caCertificatesFile;
    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> m_passphraseHandler;
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> m_certificateHandler;
    Poco::AutoPtr<Poco::Net::Context> m_context;
};

} // namespace fv_transfers
