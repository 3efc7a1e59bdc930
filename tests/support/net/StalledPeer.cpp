/*
 * Each peer holds either a FullBacklogPort or a ScriptedServer playing one script; url,
 * waitUntilHeld and openGate branch on whichever is set, checking the port first.
 */
#include "support/net/StalledPeer.h"

#include <utility>
#include <vector>

namespace fv_test {

StalledPeer StalledPeer::unansweredConnect()
{
    StalledPeer peer;
    peer.m_port = std::make_unique<FullBacklogPort>();
    return peer;
}

StalledPeer StalledPeer::unansweredHandshake()
{
    // A plain server: the client's hello arrives, and nothing ever answers it.
    StalledPeer peer = scripted(Script().readBytes(1).gate("hello").stall(), "hello");
    // The server reads a single byte, stops at gate "hello", then stalls; m_secure only makes url
    // give https.
    peer.m_secure = true;
    return peer;
}

StalledPeer StalledPeer::scripted(Script script, const std::string& heldAt, ScriptedServer::Options options)
{
    StalledPeer peer;
    peer.m_secure = options.tls;
    // The script is passed as a one-element list.
    peer.m_server = std::make_unique<ScriptedServer>(std::vector<Script>{std::move(script)}, options);
    peer.m_gate = heldAt;
    return peer;
}

std::string StalledPeer::url(const std::string& path) const
{
    if (m_port)
        return m_port->url(path, m_secure);
    return std::string(m_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_server->port()) + path;
}

bool StalledPeer::waitUntilHeld(int timeoutMs) const
{
    if (m_port)
        return m_port->waitForPendingConnect(timeoutMs);
    return m_server->waitAtGate(m_gate, timeoutMs);
}

void StalledPeer::openGate()
{
    // Does nothing for an unanswered connect, which has no gate.
    if (m_server)
        m_server->openGate(m_gate);
}

StalledPeer StalledPeer::refusingOnce()
{
    // The head of the request is read before the gate; the 403 is written only after openGate.
    return scripted(
        Script().readHead().gate("asked").write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n").stall(),
        "asked");
}

} // namespace fv_test
