#pragma once

#include <cstdint>
#include <string>

namespace fv_test {

// A loopback port whose listener never accepts and whose accept queue is already full: the
// kernel drops every further SYN, so a connect to it waits for an answer that never comes, as
// to a host that drops packets, until the connecting side gives up. Held for the object's life.
class FullBacklogPort {
public:
    // Throws when the port cannot be made or its queue does not fill.
    FullBacklogPort();
    ~FullBacklogPort();
    FullBacklogPort(const FullBacklogPort&) = delete;
    FullBacklogPort& operator=(const FullBacklogPort&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http(s)://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string url(const std::string& pathAndQuery = "/", bool secure = false) const;
    // True once some socket of this process's network waits in SYN-SENT for this port; false
    // when none did within the time-out.
    bool waitForPendingConnect(int timeoutMs) const;

private:
    void closeAll();
    bool queueFull() const;
    bool pendingConnect() const;

    int m_listenFd = -1;
    int m_fillerFd = -1;
    std::uint16_t m_port = 0;
};

} // namespace fv_test
