#include "support/net/FullBacklogPort.h"

#include "support/fixtures/EventRecorder.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fv_test {

namespace {

constexpr const char* kSynSent = "02"; // the state column of /proc/net/tcp

} // namespace

FullBacklogPort::FullBacklogPort()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A backlog of 0 holds one connection: the filler's.
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listenFd, 0) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeAll();
        throw std::runtime_error("cannot listen on a loopback port");
    }
    m_port = ntohs(address.sin_port);
    m_fillerFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The filler's connect returns once the handshake is done on its side; the listener queues
    // it a moment later, and only then is the queue full.
    if (m_fillerFd < 0 || ::connect(m_fillerFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !waitUntil([this] { return queueFull(); }, 20000)) {
        closeAll();
        throw std::runtime_error("cannot fill the accept queue of a loopback port");
    }
}

FullBacklogPort::~FullBacklogPort()
{
    closeAll();
}

void FullBacklogPort::closeAll()
{
    if (m_fillerFd >= 0)
        ::close(m_fillerFd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_fillerFd = -1;
    m_listenFd = -1;
}

std::string FullBacklogPort::url(const std::string& pathAndQuery, bool secure) const
{
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

bool FullBacklogPort::waitForPendingConnect(int timeoutMs) const
{
    return waitUntil([this] { return pendingConnect(); }, timeoutMs);
}

bool FullBacklogPort::queueFull() const
{
    // For a listener, Linux reports the queued connections as tcpi_unacked and the backlog as
    // tcpi_sacked.
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(m_listenFd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 && info.tcpi_unacked > info.tcpi_sacked;
}

bool FullBacklogPort::pendingConnect() const
{
    char remote[32];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(m_port));
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        if (fields >> slot >> local >> peer >> state && peer == remote && state == kSynSent)
            return true;
    }
    return false;
}

} // namespace fv_test
