#pragma once

#include <cstdint>
#include <string>

namespace fv_test {

// A loopback port held, bound but never listening, for the object's life: a connection to it is
// refused, and no other test can take the port meanwhile, as it could one found free and let go.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port>" followed by `pathAndQuery`.
    std::string url(const std::string& pathAndQuery = "/") const;

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

} // namespace fv_test
