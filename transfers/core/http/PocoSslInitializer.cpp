/*
 * Sets up Poco's network and SSL layers for this object's lifetime and registers a hold on the
 * shared TLS client context, giving it the CA file and the two handlers it passes to the SSL
 * manager once built. The destructor undoes these steps in reverse order: the hold is released
 * before SSL and then the network are uninitialized.
 */
#include "core/http/PocoSslInitializer.h"

#include "core/http/TlsClientContext.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/Net/KeyConsoleHandler.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/VerificationErrorArgs.h>

namespace fv_transfers {

CPocoSslInitializer::CInvalidCertificateHandler::CInvalidCertificateHandler()
    : Poco::Net::InvalidCertificateHandler(false)
{
}

void CPocoSslInitializer::CInvalidCertificateHandler::onInvalidCertificate(const void*,
                                                                           Poco::Net::VerificationErrorArgs& errorCert)
{
    FV_LOG_ERROR("CPocoSslInitializer: certificate refused: " << errorCert.errorMessage());
    // Clearing the ignore flag keeps the verification error in force, so the handshake fails on
    // this certificate.
    errorCert.setIgnoreError(false);
}

CPocoSslInitializer::CPocoSslInitializer() : CPocoSslInitializer(connectionSettingsFromConfig()) {}

CPocoSslInitializer::CPocoSslInitializer(const ConnectionSettings& settings)
    : m_passphraseHandler(new Poco::Net::KeyConsoleHandler(false)),
      m_certificateHandler(new CInvalidCertificateHandler())
{
    Poco::Net::initializeNetwork();
    Poco::Net::initializeSSL();
    CTlsClientContext::getInstance().hold(settings.caCertificatesFile, m_passphraseHandler, m_certificateHandler);
}

CPocoSslInitializer::~CPocoSslInitializer()
{
    CTlsClientContext::getInstance().release();
    Poco::Net::uninitializeSSL();
    Poco::Net::uninitializeNetwork();
}

} // namespace fv_transfers
