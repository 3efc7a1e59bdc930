#pragma once

#include "core/files/LocalFile.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fv_transfers {

class CChannelRunPool;

// The range a channel moves and the kind of thread that moves it.
struct ChannelDescription {
    std::string localPath; // UTF-8
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::string threadTag = "ch"; // "dl" or "ul": names the thread "fv-<tag>-ch-<group>-<channel>"
    // "download" or "upload": names the transfer in the log lines of stop, pause and resume;
    // empty: those are not logged.
    std::string kind;
};

// What a channel takes from its surroundings; tests replace them.
struct ChannelSeams {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    std::function<std::unique_ptr<ILocalFile>()> fileFactory = createLocalFile;
    Clock clock = [] { return std::chrono::steady_clock::now(); };
    // Wait before the next attempt, doubling per failed attempt up to the maximum.
    std::chrono::milliseconds firstBackOff{250};
    std::chrono::milliseconds maxBackOff{5000};
    std::chrono::steady_clock::duration bufferTimeLimit = std::chrono::seconds(60);
    // How long a download channel waits for more of the answer to fill a buffer it has begun,
    // before it writes what it has.
    std::chrono::milliseconds gatherTime{20};
    // The threads that carry the channel's runs; null: a thread of the channel's own per run.
    std::shared_ptr<CChannelRunPool> runPool;
};

} // namespace fv_transfers
