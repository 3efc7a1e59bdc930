#pragma once

#include "support/net/FullBacklogPort.h"
#include "support/net/ScriptedServer.h"

#include <memory>
#include <string>

namespace fv_test {

// A peer that holds a client in one blocking step for as long as it lives and never lets it
// go on by itself, with the way a test knows the client got there.
class StalledPeer {
public:
    // A connect that is never answered.
    static StalledPeer unansweredConnect();
    // A TCP connection whose TLS handshake stops at the client's first message.
    static StalledPeer unansweredHandshake();
    // Plays `script`, which must pass the gate `heldAt` and stall after it: the client is held
    // once the server stands there. The gate opens only through openGate or the peer's end.
    static StalledPeer scripted(Script script, const std::string& heldAt, ScriptedServer::Options options = {});
    // Refuses the first request with a 403 once its gate opens, then answers nothing more: the
    // client then waits for a fresh URL. Held at the request, before the gate.
    static StalledPeer refusingOnce();

    // "http(s)://127.0.0.1:<port>" + path; https for the handshake.
    std::string url(const std::string& path) const;
    // True once the client stands in the step; false when it did not get there in time.
    bool waitUntilHeld(int timeoutMs) const;
    // Lets a scripted peer go on past its gate.
    void openGate();

private:
    StalledPeer() = default;

    std::unique_ptr<FullBacklogPort> m_port;
    std::unique_ptr<ScriptedServer> m_server;
    std::string m_gate;
    bool m_secure = false;
};

} // namespace fv_test
