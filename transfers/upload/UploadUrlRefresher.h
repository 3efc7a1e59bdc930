#pragma once

#include "core/base/DtError.h"
#include "framework/RefreshFlight.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fv_transfers {

// When the parts of an upload file must be given new URLs before their next PUT, and the one
// refresh in flight that gives them. The file asks for each part's details, is told whether the
// URL it holds will do, and joins the refresh when it will not.
//
// A URL is refreshed when it is missing or about to expire, when the storage refused it, and on
// a part's second ask since its URL was handed out (a refusal may come in any shape): for a
// single part once until the file is reset, for a part of a multipart upload only when its expiry
// is unknown, as a refresh there sends every part again.
class CUploadUrlRefresher {
public:
    // What the file holds for one part when a channel asks.
    struct PartUrl {
        const std::string& url;
        std::int64_t expires; // wall-clock seconds; CChannelsDbInfo::kUnknownUrlExpiry when unknown
        bool refused;         // the storage answered 403 to it
    };

    CUploadUrlRefresher(std::weak_ptr<CTrasfersAsyncTasksExecutor> executor, bool multipart,
                        std::chrono::milliseconds wait);

    // What a refresh runs; set once, before the first ask.
    void setRefresh(CFunctionTask::Body body);
    // The parts were given URLs (planned, restored or refreshed): none has been asked for since.
    void restart(std::size_t parts);
    // Part `part` was given `url`; a channel names its part by the URL it holds.
    void handedOut(const std::string& url, std::size_t part);
    // The part every URL handed out belongs to, however old; -1 for a URL never handed out.
    int partOf(const std::string& url) const;
    // A file that runs again after an error: its parts ask afresh, and a single part may be
    // refreshed on a retry once more.
    void forgetAsks();
    // Counts a channel's ask for part `index`; true when the part must wait for a refresh.
    bool mustRefresh(std::size_t index, const PartUrl& part);
    // The part was handed the refreshed URL: its next ask is a retry.
    void served(std::size_t index);
    // Missing, or within the margin of its expiry.
    static bool expired(const std::string& url, std::int64_t expires);

    // The refresh in flight, queued when none is; null once the executor has ended.
    std::shared_ptr<TaskCompletion> flight();
    // See CRefreshFlight::wait.
    dt_error wait(const std::shared_ptr<TaskCompletion>& flight, const std::function<bool()>& abandoned,
                  const std::function<bool()>& cancelled) const;

private:
    const bool m_multipart;
    CRefreshFlight m_flight;
    mutable std::mutex m_lock; // inside the file's lock
    std::map<std::string, int> m_partOfUrl;
    std::vector<unsigned> m_asks; // per part, since its URL was handed out
    bool m_refreshedOnRetry = false;
};

} // namespace fv_transfers
