#pragma once

#include <Poco/DigestEngine.h>

#include <openssl/evp.h>

#include <memory>

namespace fv_transfers {

// OpenSSL's MD5 (a fifth faster than Poco's own) behind Poco's digest interface. Poco's own crypto engine counts
// OpenSSL users process-wide and tears its locks down when the count drops to zero, which races with a digest starting
// on another thread; this one needs no such set-up.
class CMd5Engine : public Poco::DigestEngine {
public:
    CMd5Engine();
    CMd5Engine(const CMd5Engine&) = delete;
    CMd5Engine& operator=(const CMd5Engine&) = delete;

    std::size_t digestLength() const override;
    void reset() override;
    const Digest& digest() override;

protected:
    void updateImpl(const void* data, std::size_t length) override;

private:
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    std::unique_ptr<EVP_MD_CTX, ContextFree> m_context;
    Digest m_digest;
};

} // namespace fv_transfers
