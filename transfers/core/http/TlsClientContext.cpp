/*
 * Keeps one TLS client context per process, with a holder count and a lazy build under a single
 * mutex that guards all the state. hold only records the CA file and handlers while nothing is
 * built. ensureBuilt creates the context on demand and registers it with Poco's SSL manager.
 * release drops the context and handlers when the count reaches zero.
 */
#include "core/http/TlsClientContext.h"

#include "core/log/FvTransfersLogger.h"

#include <Poco/Net/SSLManager.h>

#include <exception>

namespace fv_transfers {

CTlsClientContext& CTlsClientContext::getInstance()
{
    static CTlsClientContext instance;
    return instance;
}

void CTlsClientContext::hold(const std::string& caCertificatesFile,
                             const Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler>& passphraseHandler,
                             const Poco::SharedPtr<Poco::Net::InvalidCertificateHandler>& certificateHandler)
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    ++m_holders;
    // A context that is already built keeps the settings it was built with, so a later holder's
    // file and handlers go unused.
    if (m_context)
        return;
    m_caCertificatesFile = caCertificatesFile;
    m_passphraseHandler = passphraseHandler;
    m_certificateHandler = certificateHandler;
}

void CTlsClientContext::release()
{
    // The context is moved into this local, so its last reference, and any freeing that comes with
    // it, is dropped after the mutex is released.
    Poco::AutoPtr<Poco::Net::Context> context;
    {
        Poco::FastMutex::ScopedLock lock(m_mutex);
        // A release with no holders is ignored, so the count never wraps below zero.
        if (m_holders == 0 || --m_holders > 0)
            return;
        context.swap(m_context);
        m_passphraseHandler = nullptr;
        m_certificateHandler = nullptr;
    }
}

bool CTlsClientContext::ensureBuilt(std::string& errorText)
{
    std::string failure;
    {
        // Connections starting together wait for one build rather than each loading the
        // certificates.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        if (m_context || m_holders == 0)
            return true;
        try {
            Poco::Net::Context::Params params;
            params.caLocation = m_caCertificatesFile;
            params.verificationMode = Poco::Net::Context::VERIFY_RELAXED;
            params.verificationDepth = 9;
            params.loadDefaultCAs = true;
            params.cipherList = "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH";
            Poco::AutoPtr<Poco::Net::Context> context(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, params));
            Poco::Net::SSLManager::instance().initializeClient(m_passphraseHandler, m_certificateHandler, context);
            m_context = context;
            ++m_builds;
            return true;
        } catch (const Poco::Exception& e) {
            failure = e.displayText();
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    errorText = "cannot build the TLS client context: " + failure;
    FV_LOG_ERROR("CTlsClientContext: " << errorText);
    return false;
}

std::size_t CTlsClientContext::buildCount() const
{
    Poco::FastMutex::ScopedLock lock(m_mutex);
    return m_builds;
}

} // namespace fv_transfers
