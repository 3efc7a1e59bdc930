#include "core/base/KernelRandom.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

namespace fv_transfers {

CKernelRandom& CKernelRandom::instance()
{
    static CKernelRandom random;
    return random;
}

CKernelRandom::CKernelRandom()
{
    // Held across fork(), so that the child's copy is not locked by a thread it lacks; the child
    // drops its copy of the block: it must not hand out what its parent will.
    ::pthread_atfork([] { instance().m_lock.lock(); }, [] { instance().m_lock.unlock(); },
                     [] {
                         CKernelRandom& random = instance();
                         random.m_block.fill(0);
                         random.m_used = kBlockSize;
                         random.m_lock.unlock();
                     });
}

void CKernelRandom::fill(unsigned char* out, std::size_t size)
{
    std::lock_guard<std::mutex> guard(m_lock);
    while (size > 0) {
        if (m_used == kBlockSize)
            refillLocked();
        const std::size_t taken = std::min(size, kBlockSize - m_used);
        std::memcpy(out, m_block.data() + m_used, taken);
        // Handed-out bytes do not stay behind in memory.
        std::memset(m_block.data() + m_used, 0, taken);
        m_used += taken;
        out += taken;
        size -= taken;
    }
}

void CKernelRandom::refillLocked()
{
    std::size_t got = 0;
    while (got < kBlockSize) {
        const ssize_t read = ::getrandom(m_block.data() + got, kBlockSize - got, 0);
        if (read > 0) {
            got += static_cast<std::size_t>(read);
            continue;
        }
        if (read < 0 && errno == EINTR)
            continue;
        // A kernel without getrandom(2): the same source through the device.
        std::random_device device;
        for (; got < kBlockSize; ++got)
            m_block[got] = static_cast<unsigned char>(device());
    }
    m_used = 0;
}

} // namespace fv_transfers
