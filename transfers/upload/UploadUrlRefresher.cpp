/*
 * Decides per part whether an upload URL must be refreshed before its PUT, and shares one refresh
 * flight among the file's channels. Asks are counted per part under m_lock. restart sizes the
 * counters, served sets a part back to one so its next ask is a retry, and forgetAsks zeroes them
 * and rearms the single-part retry refresh. mustRefresh joins expiry, refusal and the retry rules.
 */
#include "upload/UploadUrlRefresher.h"

#include "db/ChannelsDbInfo.h"
#include "framework/TransferProgressTracker.h"

namespace fv_transfers {

namespace {

// A URL about to expire is replaced before its PUT. The storage checks it when the request
// starts, so the margin only covers the way there; it must stay well below the shortest
// validity the service hands out.
constexpr std::int64_t kExpiryMarginSeconds = 1;

} // namespace

CUploadUrlRefresher::CUploadUrlRefresher(std::weak_ptr<CTrasfersAsyncTasksExecutor> executor, bool multipart,
                                         std::chrono::milliseconds wait)
    : m_multipart(multipart), m_flight(std::move(executor), wait)
{
}

void CUploadUrlRefresher::setRefresh(CFunctionTask::Body body)
{
    m_flight.setBody(std::move(body));
}

void CUploadUrlRefresher::restart(std::size_t parts)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_asks.assign(parts, 0);
}

void CUploadUrlRefresher::handedOut(const std::string& url, std::size_t part)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_partOfUrl[url] = static_cast<int>(part);
}

int CUploadUrlRefresher::partOf(const std::string& url) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_partOfUrl.find(url);
    return found == m_partOfUrl.end() ? -1 : found->second;
}

void CUploadUrlRefresher::forgetAsks()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_refreshedOnRetry = false;
    std::fill(m_asks.begin(), m_asks.end(), 0u);
}

bool CUploadUrlRefresher::mustRefresh(std::size_t index, const PartUrl& part)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A part index beyond the counters sized by restart grows them rather than being rejected.
    if (index >= m_asks.size())
        m_asks.resize(index + 1, 0);
    // The first ask after restart or forgetAsks makes the count 1, and any later one, including
    // the first after served, is a retry.
    const bool retry = ++m_asks[index] > 1;
    const bool refreshOnRetry =
        part.refused ||
        (retry && (m_multipart ? part.expires == CChannelsDbInfo::kUnknownUrlExpiry : !m_refreshedOnRetry));
    if (!expired(part.url, part.expires) && !refreshOnRetry)
        return false;
    // For a single part this uses up its one refresh on retry until forgetAsks.
    if (retry)
        m_refreshedOnRetry = true;
    return true;
}

void CUploadUrlRefresher::served(std::size_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < m_asks.size())
        m_asks[index] = 1;
}

bool CUploadUrlRefresher::expired(const std::string& url, std::int64_t expires)
{
    const auto now = static_cast<std::int64_t>(CTransferProgressTracker::systemNowMs() / 1000);
    // Example: expires 100 with now 99 counts as expired, since 100 <= 99 + 1. An unknown expiry
    // expires only when the URL is empty.
    return url.empty() || (expires != CChannelsDbInfo::kUnknownUrlExpiry && expires <= now + kExpiryMarginSeconds);
}

std::shared_ptr<TaskCompletion> CUploadUrlRefresher::flight()
{
    return m_flight.join();
}

dt_error CUploadUrlRefresher::wait(const std::shared_ptr<TaskCompletion>& flight,
                                   const std::function<bool()>& abandoned, const std::function<bool()>& cancelled) const
{
    return m_flight.wait(flight, abandoned, cancelled);
}

} // namespace fv_transfers
