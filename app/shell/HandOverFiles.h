#pragma once

#include <atomic>
#include <cstddef>
#include <list>
#include <string>

namespace ferrovan {

class IHandOffTarget;
class ILogger;

// The most paths one hand-over delivers; any client of the session bus may call.
constexpr std::size_t kMaxHandedOverPaths = 10000;

struct HandedOverPaths {
    std::list<std::string> kept;
    std::size_t dropped = 0;
};

// Keeps, in order, the absolute paths that name an existing file or folder, at most
// kMaxHandedOverPaths of them; every other path, and each one past the cap, counts as dropped.
// A stat per path: not for the UI thread. Once `stop` turns true it ends early with a partial result.
HandedOverPaths filterHandedOverPaths(const std::list<std::string>& paths, const std::atomic<bool>* stop = nullptr);

// Logs how many of the `given` paths the filter dropped, and hands the rest to the ready page, or
// keeps them for it until it is ready and logs that they are kept. Nothing when no path is left.
void deliverHandedOverPaths(IHandOffTarget& target, const HandedOverPaths& handed, std::size_t given, bool complete,
                            bool defer, ILogger* log);

} // namespace ferrovan
