/*
 * Tests the transfer buffer layer: a buffer's bounded commit, the first-fit placement of blocks in
 * one pool, a manager that sizes its pool from free memory and hands out buffers carved from it,
 * and a front that turns a long shortage into a time-out. A manager comes from the factory with a
 * fixed memory report; init creates the pool, acquire and getBuffer hand out buffers, and ending a
 * handle or calling releaseBuffer returns one. uninit with buffers still out defers freeing the
 * pool to the last return, and an init before then keeps that pool.
 */
#include "core/system/SystemResourcesStatus.h"
#include "framework/BufferMngrTimeLimitted.h"
#include "framework/MemoryManager.h"
#include "framework/TransferBufferManagerBase.h"
#include "framework/TransferBufferManagerFactory.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/Watchdog.h"

#include <Poco/Exception.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

using fv_transfers::CBufferMngrTimeLimitted;
using fv_transfers::CMemoryManager;
using fv_transfers::CTransferBuffer;
using fv_transfers::CTransferBufferHandle;
using fv_transfers::CTransferBufferManagerBase;
using fv_transfers::ISystemResourcesStatus;
using fv_transfers::ITransferBufferManager;
using Insufficient = ITransferBufferManager::CInsufficientMemoryException;
using Timeout = CBufferMngrTimeLimitted::TimeoutException;

namespace {

constexpr std::uint64_t kGiB = 1073741824;
constexpr std::uint64_t kMiB = 1048576;

// Reports a fixed free-memory figure; when unknown it leaves bytes untouched and returns false, a
// case the pool-size table below pins.
class FixedMemoryStatus : public ISystemResourcesStatus {
public:
    FixedMemoryStatus(bool known, std::uint64_t bytes) : m_known(known), m_bytes(bytes) {}
    bool getAvailableMemory(std::uint64_t& bytes) override
    {
        if (m_known)
            bytes = m_bytes;
        return m_known;
    }

private:
    bool m_known;
    std::uint64_t m_bytes;
};

// A manager of the factory on a machine with `available` bytes free (nothing known when false).
std::shared_ptr<CTransferBufferManagerBase> makeManager(std::uint64_t fixedSize, bool known = true,
                                                        std::uint64_t available = 8 * kGiB)
{
    // If the factory returns a manager of another type, the cast yields null and the EXPECT
    // reports it.
    auto manager = std::dynamic_pointer_cast<CTransferBufferManagerBase>(
        fv_transfers::createTransferBufferManager(fixedSize, std::make_unique<FixedMemoryStatus>(known, available)));
    EXPECT_TRUE(manager);
    return manager;
}

// Offsets into one manager's pool, which the first buffer of a fresh pool starts.
std::ptrdiff_t offsetOf(const CTransferBufferHandle& handle, const char* base)
{
    return handle->data - base;
}

// `count` buffers of `size` bytes from a static manager's fresh pool of `poolSize` bytes.
std::vector<CTransferBufferHandle> takeBuffers(ITransferBufferManager& manager, std::uint64_t poolSize, int count,
                                               std::uint64_t size)
{
    manager.init(poolSize);
    std::vector<CTransferBufferHandle> handles;
    for (int i = 0; i < count; ++i)
        handles.push_back(manager.acquire(size));
    return handles;
}

} // namespace

TEST(TransferBuffer, CommitRefusesBytesThatDoNotFit)
{
    std::vector<char> bytes(100);
    CTransferBuffer buffer(bytes.data(), bytes.size());
    // 60 and 40 fill the 100 bytes exactly, so only the next byte overflows, and the message gives
    // the would-be total of 101.
    buffer.commit(60);
    buffer.commit(40);
    EXPECT_EQ(100u, buffer.dataSize);
    try {
        buffer.commit(1);
        FAIL() << "no overflow";
    } catch (const CTransferBuffer::CBufferOverflowException& e) {
        EXPECT_NE(std::string::npos,
                  std::string(e.what()).find("Buffer overflow. Actual buffer size: 100, committed size: 101"));
    }
    buffer.dataSize = 10;
    // 10 plus the largest count wraps round to 9, which an unchecked sum would take for a fit; the
    // commit must throw and leave dataSize at 10.
    EXPECT_THROW(buffer.commit(std::numeric_limits<std::uint64_t>::max()), CTransferBuffer::CBufferOverflowException);
    EXPECT_EQ(10u, buffer.dataSize);
}

TEST(MemoryManager, PlacesBlocksFirstFitInAddressOrder)
{
    CMemoryManager memory(1000);
    char* base = nullptr;
    ASSERT_TRUE(memory.allocate(100, base));
    struct Step {
        const char* op;          // "alloc" or "free"
        std::uint64_t value;     // size to allocate, or offset to free
        std::ptrdiff_t expected; // offset of the new block, -1 when none fits
    };
    // Traced over a 1000-byte pool whose first 100 bytes hold base: freeing 100 leaves a 100-byte
    // gap, the 50 takes its front, the 60 does not fit the 50 left and goes to 300, the next 50
    // fills the gap, and the 640 ends at 1000. After 0 is freed, 101 bytes fit nowhere, 100 goes
    // back to 0, and 1001 is more than the whole pool.
    const Step steps[] = {
        {"alloc", 100, 100}, {"alloc", 100, 200}, {"free", 100, 0},    {"alloc", 50, 100},
        {"alloc", 60, 300},  {"alloc", 50, 150},  {"alloc", 640, 360}, {"alloc", 1, -1},
        {"free", 0, 0},      {"alloc", 101, -1},  {"alloc", 100, 0},   {"alloc", 1001, -1},
    };
    for (const Step& s : steps) {
        if (std::string(s.op) == "free") {
            memory.release(base + s.value);
            continue;
        }
        char* block = nullptr;
        const bool placed = memory.allocate(s.value, block);
        EXPECT_EQ(s.expected >= 0, placed) << s.value;
        if (placed) {
            EXPECT_EQ(s.expected, block - base) << s.value;
        }
    }
}

TEST(MemoryManager, LargestFreeBlockTakesTheLargestGapFirstOfEquals)
{
    struct Gap {
        std::ptrdiff_t offset;
        std::uint64_t size;
    };
    struct Case {
        std::uint64_t pool;
        std::vector<std::uint64_t> blocks; // placed one after the other from the start
        std::vector<std::ptrdiff_t> freed;
        std::vector<Gap> taken; // what successive calls return, until the pool is full
    };
    // largestFreeBlock hands out the whole gap, so each call sees the pool after the last one. In
    // the first case, freeing 0 and 400 leaves gaps of 300 and 600, because the freed 200 joins
    // the free tail, so 400 comes first; with two gaps of 100 the lower address wins.
    const Case cases[] = {
        {1000, {300, 100, 200}, {0, 400}, {{400, 600}, {0, 300}}},
        {300, {100, 100, 100}, {0, 200}, {{0, 100}, {200, 100}}},
        {100, {}, {}, {{0, 100}}},
    };
    for (const Case& c : cases) {
        CMemoryManager memory(c.pool);
        char* base = nullptr;
        // Takes one byte and gives it back only to learn the pool's start, from which the blocks
        // are then placed in turn.
        ASSERT_TRUE(memory.allocate(1, base));
        memory.release(base);
        for (std::uint64_t size : c.blocks) {
            char* block = nullptr;
            ASSERT_TRUE(memory.allocate(size, block));
        }
        for (std::ptrdiff_t offset : c.freed)
            memory.release(base + offset);
        for (const Gap& gap : c.taken) {
            std::uint64_t size = 0;
            EXPECT_EQ(base + gap.offset, memory.largestFreeBlock(size)) << c.pool;
            EXPECT_EQ(gap.size, size) << c.pool;
        }
        std::uint64_t size = 0;
        // Once every gap is taken, it returns null.
        EXPECT_EQ(nullptr, memory.largestFreeBlock(size)) << c.pool;
    }
}

TEST(MemoryManager, ReleaseOfAnUnknownPointerChangesNothing)
{
    fv_test::LogCapture log;
    CMemoryManager memory(100);
    char* base = nullptr;
    // Releases of null, before and after the allocation, and of a pointer inside a block change
    // nothing, so the single 100-byte block keeps the pool full.
    memory.release(nullptr);
    ASSERT_TRUE(memory.allocate(100, base));
    memory.release(base + 5);
    memory.release(nullptr);
    char* block = nullptr;
    EXPECT_FALSE(memory.allocate(1, block));
    EXPECT_EQ(2, log.count("Incorrect block pointer passed to fv_transfers::CMemoryManager::release"));
}

TEST(TransferBufferManager, PoolSizeFollowsFreeMemory)
{
    struct Case {
        bool known;
        std::uint64_t available;
        std::uint64_t maxPoolSize;
        std::uint64_t pool;
    };
    // The table pins the pool size: a nonzero maxPoolSize caps it, as in both 1 MiB cases, while
    // 64 MiB with 1 GiB free still gives the smaller figure from free memory. Free memory reported
    // as the largest number gives the same size as 8 GiB.
    const Case cases[] = {
        {true, 8 * kGiB, 0, 136314880},
        {true, kGiB, 0, 32212254},
        {false, 0, 0, 31457280},
        {true, 8 * kGiB, kMiB, 1048576},
        {false, 0, kMiB, 1048576},
        {true, kGiB, 64 * kMiB, 32212254},
        {true, std::numeric_limits<std::uint64_t>::max(), 0, 136314880},
    };
    for (const Case& c : cases) {
        auto manager = makeManager(0, c.known, c.available);
        EXPECT_EQ(0u, manager->poolSize());
        EXPECT_FALSE(manager->isInitialized());
        manager->init(c.maxPoolSize);
        EXPECT_TRUE(manager->isInitialized());
        EXPECT_EQ(c.pool, manager->poolSize()) << c.available << " " << c.maxPoolSize;
    }
}

TEST(TransferBufferManager, NoFreeMemoryGivesAPoolThatHandsOutNothing)
{
    auto manager = makeManager(0, true, 0);
    manager->init(0);
    EXPECT_EQ(0u, manager->poolSize());
    EXPECT_THROW(manager->acquire(4096), Insufficient);
}

TEST(TransferBufferManager, BufferSizeFollowsTheHintUpToOneMiB)
{
    struct Case {
        std::uint64_t fixedSize; // 0: dynamic
        std::uint64_t hint;
        std::uint64_t bufferSize;
    };
    // A fixed size replaces the hint but is still held to 1 MiB, as the 52428800 case shows; for a
    // dynamic manager the cases pin 20480 with no hint, 4096 for a hint of 10000 and 200000 for
    // 1000000.
    const Case cases[] = {
        {0, 0, 20480},          {0, 10000, 4096},       {0, 1000000, 200000},   {0, 10000000, 1048576},
        {0, 52428800, 1048576}, {4096, 10000000, 4096}, {52428800, 0, 1048576},
    };
    for (const Case& c : cases) {
        auto manager = makeManager(c.fixedSize);
        manager->setSizeHint(c.hint);
        EXPECT_EQ(c.bufferSize, manager->maxBufferSize()) << c.fixedSize << " " << c.hint;
        manager->init(0);
        // Asking for the largest count yields a buffer of exactly maxBufferSize, so a request
        // above the limit is cut down rather than refused.
        CTransferBufferHandle handle = manager->acquire(std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(c.bufferSize, handle->capacity) << c.fixedSize << " " << c.hint;
    }
}

TEST(TransferBufferManager, UntouchedPoolPagesStayNonResident)
{
    auto manager = makeManager(0);
    manager->setSizeHint(52428800);
    manager->init(0);
    ASSERT_EQ(136314880u, manager->poolSize());
    CTransferBufferHandle handle = manager->acquire(kMiB);
    std::memset(handle->data, 0x5a, handle->capacity);

    // The first buffer of a fresh pool starts it.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mincore fills one byte per page of the range, and its lowest bit marks the page as resident;
    // the vector's size rounds the pool up to whole pages.
    std::vector<unsigned char> resident((136314880 + page - 1) / page);
    ASSERT_EQ(0, ::mincore(handle->data, 136314880, resident.data())) << std::strerror(errno);
    std::size_t residentPages = 0;
    for (unsigned char r : resident)
        residentPages += r & 1;
    // The written MiB, and at most a huge page or two around it.
    EXPECT_LT(residentPages * page, 8 * kMiB);
}

TEST(TransferBufferManager, ReusesAFreeBufferWithinTenPercent)
{
    struct Case {
        std::uint64_t freeCapacity;
        std::uint64_t request;
        bool reused;
    };
    // A free buffer is reused when its capacity is within ten percent of the request: for 10000,
    // 10900 and 9100 qualify but 11000 and 9000 do not, and 4 is more than ten percent below 5. A
    // new buffer gets exactly the requested capacity.
    const Case cases[] = {
        {10900, 10000, true}, {11000, 10000, false}, {9100, 10000, true},
        {9000, 10000, false}, {10000, 10000, true},  {4, 5, false},
    };
    for (const Case& c : cases) {
        auto manager = makeManager(kMiB);
        manager->init(kMiB);
        // The handle is a temporary that ends with this statement, so its buffer is already free
        // when the next acquire looks for one to reuse.
        char* freed = manager->acquire(c.freeCapacity)->data;
        CTransferBufferHandle handle = manager->acquire(c.request);
        EXPECT_EQ(c.reused, handle->data == freed) << c.freeCapacity << " for " << c.request;
        EXPECT_EQ(c.reused ? c.freeCapacity : c.request, handle->capacity);
    }
}

TEST(TransferBufferManager, ReusedBufferComesBackEmpty)
{
    auto manager = makeManager(kMiB);
    manager->init(kMiB);
    // getBuffer returns a raw buffer that goes back through releaseBuffer; when reused, it has its
    // committed bytes cleared and is marked in use again.
    CTransferBuffer* buffer = manager->getBuffer(1000);
    buffer->commit(500);
    manager->releaseBuffer(buffer);
    CTransferBufferHandle again = manager->acquire(1000);
    EXPECT_EQ(buffer, again.get());
    EXPECT_EQ(0u, again->dataSize);
    EXPECT_FALSE(again->isFree);
}

TEST(TransferBufferManager, EvictsFreeBuffersOfOtherSizesOldestFirst)
{
    auto manager = makeManager(kMiB);
    // Four 10000-byte buffers fill the 40000-byte pool from offset 0, and clearing the handles
    // frees them in the order they were taken.
    std::vector<CTransferBufferHandle> handles = takeBuffers(*manager, 40000, 4, 10000);
    char* const base = handles[0]->data;
    handles.clear();

    // No free buffer is within ten percent of 20000, so the two oldest free ones, at 0 and 10000,
    // are evicted to make one 20000-byte block at 0.
    CTransferBufferHandle big = manager->acquire(20000);
    EXPECT_EQ(0, offsetOf(big, base));
    EXPECT_EQ(20000u, big->capacity);
    CTransferBufferHandle small = manager->acquire(10000);
    EXPECT_EQ(20000, offsetOf(small, base)); // the oldest free buffer left
}

TEST(TransferBufferManager, FullPoolHandsOutItsLargestGapThenRunsOut)
{
    auto manager = makeManager(kMiB);
    std::vector<CTransferBufferHandle> handles = takeBuffers(*manager, 40000, 3, 12000);
    // Three 12000-byte buffers leave 4000 bytes at 36000; a full-size request then takes that
    // whole gap even though it is smaller than asked, and only the request after it fails.
    CTransferBufferHandle rest = manager->acquire(12000);
    EXPECT_EQ(36000, offsetOf(rest, handles[0]->data));
    EXPECT_EQ(4000u, rest->capacity);
    try {
        manager->acquire(12000);
        FAIL() << "pool not exhausted";
    } catch (const Insufficient& e) {
        EXPECT_NE(std::string::npos,
                  std::string(e.what()).find("Unable to allocate memory from memory pool, all memory is used up"));
    }
    // Dropping the third 12000-byte buffer frees its space, so a 12000-byte request fits again.
    handles.pop_back();
    EXPECT_EQ(12000u, manager->acquire(12000)->capacity);
}

TEST(TransferBufferManager, RefusesARequestOfNoBytesAndAManagerWithoutPool)
{
    fv_test::LogCapture log;
    auto manager = makeManager(0);
    // Before init there is no pool: acquire throws the shortage exception and logs once.
    EXPECT_THROW(manager->acquire(4096), Insufficient);
    EXPECT_EQ(1, log.count("fv_transfers::CTransferBufferManagerBase::getBuffer: Memory pool does not seem to be "
                           "allocated!"));
    manager->init(0);
    try {
        // After init, a request for 0 bytes throws the invalid-parameter exception instead of a
        // shortage.
        manager->getBuffer(0);
        FAIL() << "0 accepted";
    } catch (const ITransferBufferManager::CInvalidParamException& e) {
        EXPECT_NE(
            std::string::npos,
            std::string(e.what()).find(
                "Invalid param maxSize: 0 passed to function fv_transfers::CTransferBufferManagerBase::getBuffer"));
    }
}

TEST(TransferBufferManager, ReleaseOfAForeignBufferIsLoggedAndIgnored)
{
    fv_test::LogCapture log;
    auto manager = makeManager(0);
    manager->init(kMiB);
    char outside[16];
    CTransferBuffer foreign(outside, sizeof(outside));
    // With no buffer handed out, the manager logs that its list is empty; with one out, it logs
    // that the foreign buffer is not in the list, and the real buffer stays in use.
    manager->releaseBuffer(&foreign);
    EXPECT_EQ(1,
              log.count("fv_transfers::CTransferBufferManagerBase::releaseBuffer called, but buffers list is empty!"));
    CTransferBufferHandle handle = manager->acquire(4096);
    manager->releaseBuffer(&foreign);
    EXPECT_EQ(1, log.count("Buffer passed to fv_transfers::CTransferBufferManagerBase::releaseBuffer not found in "
                           "buffers list!"));
    EXPECT_FALSE(handle->isFree);
}

TEST(TransferBufferManager, UninitWithBuffersOutFreesThePoolOnTheLastRelease)
{
    fv_test::LogCapture log;
    auto manager = makeManager(0);
    manager->init(kMiB);
    CTransferBufferHandle first = manager->acquire(4096);
    CTransferBufferHandle second = manager->acquire(4096);

    // uninit with two buffers out logs, marks the manager uninitialized and refuses new requests,
    // yet leaves the pool mapped for the holders.
    manager->uninit();
    EXPECT_EQ(1, log.count("Buffer Manager: received request for buffer deallocation, but there are active buffers!"));
    EXPECT_FALSE(manager->isInitialized());
    EXPECT_THROW(manager->acquire(4096), Insufficient);
    std::memset(first->data, 1, first->capacity); // still the caller's
    std::memset(second->data, 2, second->capacity);

    // The pool is freed only when the last of the two buffers returns, and poolSize drops to 0 at
    // that point; a later init builds a new pool.
    first.reset();
    EXPECT_EQ(0, log.count("Deallocating memory pool: "));
    EXPECT_EQ(kMiB, manager->poolSize());
    second.reset();
    EXPECT_EQ(1, log.count("Deallocating memory pool: "));
    EXPECT_EQ(0u, manager->poolSize());

    manager->init(kMiB);
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_EQ(4096u, manager->acquire(4096)->capacity);
}

TEST(TransferBufferManager, InitCancelsAPendingRelease)
{
    fv_test::LogCapture log;
    auto manager = makeManager(0);
    manager->init(kMiB);
    CTransferBufferHandle held = manager->acquire(4096);
    // An init before the held buffer returns keeps the pending pool instead of making a 2 MiB one,
    // and the later return no longer frees it.
    manager->uninit();
    manager->init(2 * kMiB);
    EXPECT_TRUE(manager->isInitialized());
    EXPECT_EQ(kMiB, manager->poolSize()); // the pool the buffer lives in
    held.reset();
    EXPECT_EQ(0, log.count("Deallocating memory pool: "));
    EXPECT_EQ(4096u, manager->acquire(4096)->capacity);
}

TEST(TransferBufferManager, UninitWithEveryBufferBackFreesAtOnce)
{
    fv_test::LogCapture log;
    auto manager = makeManager(0);
    manager->init(kMiB);
    // The handle ends within this statement, so uninit finds every buffer back and frees the pool
    // at once.
    manager->acquire(4096);
    manager->uninit();
    EXPECT_EQ(1, log.count("Deallocating memory pool: "));
    EXPECT_FALSE(manager->isInitialized());
}

TEST(TransferBufferManager, HandleKeepsItsManagerAndPoolAlive)
{
    fv_test::LogCapture log;
    auto manager = makeManager(0);
    manager->init(kMiB);
    CTransferBufferHandle handle = manager->acquire(4096);
    // A moved-from handle is empty; the moved handle keeps the manager alive after the last
    // manager pointer ends, and the pool is freed only when that handle ends.
    CTransferBufferHandle moved = std::move(handle);
    EXPECT_FALSE(handle);
    manager.reset();
    std::memset(moved->data, 3, moved->capacity);
    EXPECT_EQ(0, log.count("Deallocating memory pool: "));
    moved.reset();
    EXPECT_EQ(1, log.count("Deallocating memory pool: "));
}

namespace {

// A monotonic clock the test moves by hand.
class SecondsClock {
public:
    // Reads as the start time plus a whole-second offset set from the test thread; the atomic lets
    // the front read it from any thread.
    std::chrono::steady_clock::time_point now() const { return m_start + std::chrono::seconds(m_seconds.load()); }
    void set(int seconds) { m_seconds = seconds; }

private:
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::atomic<int> m_seconds{0};
};

enum class Outcome { buffer, shortage, timeout };

// Sorts one getBuffer of 10000 bytes into the three outcomes, catching Timeout before the shortage
// exception.
Outcome tryGet(CBufferMngrTimeLimitted& front, std::vector<CTransferBufferHandle>& held)
{
    try {
        held.push_back(front.getBuffer(10000));
        return Outcome::buffer;
    } catch (const Timeout&) {
        return Outcome::timeout;
    } catch (const Insufficient&) {
        return Outcome::shortage;
    }
}

} // namespace

TEST(BufferMngrTimeLimitted, ShortageBecomesATimeoutSixtySecondsAfterTheLastBuffer)
{
    static_assert(!std::is_base_of<Insufficient, Timeout>::value, "a retry on shortage would swallow the time-out");
    SecondsClock clock;
    auto manager = makeManager(kMiB);
    manager->init(20000);
    CBufferMngrTimeLimitted front(manager, [&clock] { return clock.now(); });
    std::vector<CTransferBufferHandle> held;

    struct Step {
        int seconds;
        bool releaseOne;
        Outcome outcome;
    };
    // The 20000-byte pool holds two 10000-byte buffers, both taken at 0 s. The front reports a
    // shortage until 60 s have passed since the last buffer it handed out, then a time-out, which
    // still holds at 3600 s. Returning one buffer at 3601 s gives a new buffer and restarts the
    // count: a shortage at 3660 s, 59 s later, and a time-out at 3661 s.
    const Step steps[] = {
        {0, false, Outcome::buffer},    {0, false, Outcome::buffer},      {1, false, Outcome::shortage},
        {59, false, Outcome::shortage}, {60, false, Outcome::timeout},    {3600, false, Outcome::timeout},
        {3601, true, Outcome::buffer},  {3660, false, Outcome::shortage}, {3661, false, Outcome::timeout},
    };
    for (const Step& s : steps) {
        clock.set(s.seconds);
        if (s.releaseOne)
            held.pop_back();
        EXPECT_EQ(s.outcome, tryGet(front, held)) << "at " << s.seconds << " s";
    }
    // Throws one directly to check the message the exception type carries.
    try {
        throw Timeout();
    } catch (const Timeout& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Timeout waiting for buffer"));
    }
}

TEST(BufferMngrTimeLimitted, WithoutAManagerThrowsNullPointer)
{
    // A front built with a null manager throws Poco's null-pointer exception on the first request.
    CBufferMngrTimeLimitted front(nullptr);
    EXPECT_THROW(front.getBuffer(10), Poco::NullPointerException);
}

namespace {

// The address ranges handed out and not yet given back, over every thread.
class HeldRanges {
public:
    // Keys each range by its start, with its end as the value. lower_bound finds the first range
    // starting at or after start, which clashes if it starts before the new end; the range before
    // it clashes if it ends after start. With [100,200) held, [150,160) fails the second check and
    // [50,120) fails the first.
    bool add(const char* start, std::uint64_t size)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const char* end = start + size;
        auto next = m_ranges.lower_bound(start);
        if (next != m_ranges.end() && next->first < end)
            return false;
        if (next != m_ranges.begin() && std::prev(next)->second > start)
            return false;
        m_ranges.emplace(start, end);
        return true;
    }
    void remove(const char* start)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Erases by start address, the same key add used for the range.
        m_ranges.erase(start);
    }

private:
    std::mutex m_lock;
    std::map<const char*, const char*> m_ranges;
};

bool filledWith(const CTransferBuffer& buffer, char pattern)
{
    // Checks the whole capacity, not just dataSize, because the worker filled every byte.
    for (std::uint64_t i = 0; i < buffer.capacity; ++i) {
        if (buffer.data[i] != pattern)
            return false;
    }
    return true;
}

} // namespace

TEST(TransferBufferManager, BuffersTakenFromManyThreadsNeverOverlap)
{
    fv_test::Watchdog watchdog("the buffer threads", std::chrono::seconds(100));
    fv_test::LogCapture log;
    auto manager = makeManager(0);
    manager->init(262144);
    HeldRanges ranges;
    std::atomic<int> overlaps{0};
    std::atomic<int> overwritten{0};
    std::atomic<int> handedOut{0};
    std::atomic<bool> done{false};

    // Each worker fills its buffers with its own letter and checks them on return, so a byte
    // written by another thread shows up as overwritten; a range that clashes with one held by any
    // thread counts as an overlap.
    auto worker = [&](unsigned seed) {
        std::mt19937 random(seed);
        const char pattern = static_cast<char>('a' + seed);
        std::vector<CTransferBufferHandle> held;
        auto giveBack = [&](std::size_t index) {
            if (!filledWith(*held[index], pattern))
                ++overwritten;
            ranges.remove(held[index]->data);
            held.erase(held.begin() + static_cast<std::ptrdiff_t>(index));
        };
        for (int i = 0; i < 3000; ++i) {
            // While it holds fewer than four buffers, a worker takes a new one of 1 to 70000 bytes
            // two times in three; otherwise it gives back a random one.
            if (held.size() < 4 && random() % 3 != 0) {
                try {
                    CTransferBufferHandle handle = manager->acquire(1 + random() % 70000);
                    if (!ranges.add(handle->data, handle->capacity)) {
                        ++overlaps;
                        // A clashing buffer is not recorded in ranges, and its handle ends with
                        // this iteration, so only the count shows it.
                        continue;
                    }
                    std::memset(handle->data, pattern, handle->capacity);
                    held.push_back(std::move(handle));
                    ++handedOut;
                } catch (const Insufficient&) {
                    // On a shortage the worker returns everything it holds, which gives the pool
                    // back space for later requests.
                    while (!held.empty())
                        giveBack(held.size() - 1);
                }
            } else if (!held.empty()) {
                giveBack(random() % held.size());
            }
            // About one step in fifty changes the size hint, so buffer sizes also shift while
            // other threads are working.
            if (random() % 50 == 0)
                manager->setSizeHint(random() % 2000000);
        }
        while (!held.empty())
            giveBack(0);
    };
    // Pool teardown and set-up race the workers: a pending release must wait for their buffers.
    // Paced by the workers' progress, so the workers also meet a pool that stays.
    auto cycler = [&] {
        int last = 0;
        while (!done) {
            const int now = handedOut;
            // Recycles the pool after every 25 buffers handed out, and yields in between.
            if (now - last < 25) {
                std::this_thread::yield();
                continue;
            }
            last = now;
            manager->uninit();
            manager->init(262144);
        }
    };

    std::thread cycling(cycler);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < 4; ++t)
        workers.emplace_back(worker, t + 1);
    for (std::thread& w : workers)
        w.join();
    // Set only after every worker has joined, so the cycler keeps recycling for the whole run.
    done = true;
    cycling.join();

    EXPECT_EQ(0, overlaps.load());
    EXPECT_EQ(0, overwritten.load());
    EXPECT_GT(handedOut.load(), 0);
    // With the last cycle over and every buffer back, a fresh init must still give a working
    // manager.
    manager->init(262144);
    EXPECT_TRUE(manager->isInitialized());
}
