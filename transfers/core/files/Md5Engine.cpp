/*
 * Wraps one OpenSSL EVP context set to MD5: the constructor allocates and starts it, updates feed
 * it, and digest() finishes it, stores the bytes in m_digest and starts it again, so the engine is
 * ready for the next input at once.
 */
#include "core/files/Md5Engine.h"

#include <new>
#include <stdexcept>

namespace fv_transfers {

CMd5Engine::CMd5Engine() : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    // Started here so that bytes can be fed in before any explicit reset.
    reset();
}

std::size_t CMd5Engine::digestLength() const
{
    return static_cast<std::size_t>(EVP_MD_size(EVP_md5()));
}

void CMd5Engine::reset()
{
    if (EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 digest could not be started");
}

const Poco::DigestEngine::Digest& CMd5Engine::digest()
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_context.get(), bytes, &size) != 1)
        throw std::runtime_error("MD5 digest could not be finished");
    // The reference returned stays valid only until the next digest() call.
    m_digest.assign(bytes, bytes + size);
    reset();
    return m_digest;
}

void CMd5Engine::updateImpl(const void* data, std::size_t length)
{
    if (length != 0 && EVP_DigestUpdate(m_context.get(), data, length) != 1)
        throw std::runtime_error("MD5 digest could not be updated");
}

} // namespace fv_transfers
