#pragma once

#include <array>
#include <cstddef>
#include <mutex>

namespace fv_transfers {

// Bytes from the kernel's random source, read in blocks so that one system call serves many
// callers. Nothing is seeded or derived: each byte handed out is one the kernel gave and no other
// caller got. One per process, for any thread; a child made by fork() reads its own.
class CKernelRandom {
public:
    static CKernelRandom& instance();

    // Blocks only while the kernel's source is not yet initialised (early at boot).
    void fill(unsigned char* out, std::size_t size);

    CKernelRandom(const CKernelRandom&) = delete;
    CKernelRandom& operator=(const CKernelRandom&) = delete;

private:
    CKernelRandom();
    // Under m_lock.
    void refillLocked();

    static constexpr std::size_t kBlockSize = 256;
    std::mutex m_lock;
    std::array<unsigned char, kBlockSize> m_block{};
    std::size_t m_used = kBlockSize; // under m_lock; bytes of m_block already handed out
};

} // namespace fv_transfers
