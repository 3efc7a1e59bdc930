/*
 * Keeps libcurl's global init to one live instance, shared by its callers; a weak pointer in a
 * process-wide slot hands later callers the running instance, and cleanup runs when the last owner
 * drops it.
 */
#include "core/http/CurlGlobal.h"

#include "core/log/FvTransfersLogger.h"

#include <curl/curl.h>

#include <mutex>

namespace fv_transfers {

namespace {

// Start and end run under one lock, so an end never overlaps the next start.
struct CurlGlobalSlot {
    std::mutex mutex;
    std::weak_ptr<CCurlGlobal> running;
};

CurlGlobalSlot& curlSlot()
{
    static CurlGlobalSlot instance;
    return instance;
}

} // namespace

std::shared_ptr<CCurlGlobal> CCurlGlobal::acquire()
{
    CurlGlobalSlot& s = curlSlot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An expired pointer means the last owner has gone, so a fresh init follows.
    if (std::shared_ptr<CCurlGlobal> running = s.running.lock())
        return running;
    const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
    if (code != CURLE_OK) {
        FV_LOG_ERROR("Libcurl initialization failure, libcurl error code" << code);
        // The slot stays empty, so the next acquire tries init again.
        return nullptr;
    }
    auto started = std::make_shared<CCurlGlobal>(Passkey());
    s.running = started;
    return started;
}

std::shared_ptr<CCurlGlobal> CCurlGlobal::current()
{
    CurlGlobalSlot& s = curlSlot();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Null when none runs; this never starts one.
    return s.running.lock();
}

CCurlGlobal::~CCurlGlobal()
{
    std::lock_guard<std::mutex> lock(curlSlot().mutex);
    curl_global_cleanup();
}

} // namespace fv_transfers
