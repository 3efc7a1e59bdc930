#pragma once

#include "bridge/IAppLifecycleEventsHandler.h"
#include "bridge/QueryHandlerBase.h"

#include <functional>
#include <utility>

namespace fv_test {

// The name to register a probe under: it sorts after every bridge, so the close tells it last.
constexpr const char* kLifecycleProbeName = "zzLifecycleProbe";

// Offers the life-cycle interface, as the transfer bridges do, and runs the test's own code at
// each call: what the program holds at that moment (its registry, its managers' logs) can be
// seen only then. Registered under a name after every bridge, the close tells it last.
class LifecycleProbe : public ferrovan::CQueryHandlerBase, public ferrovan::IAppLifecycleEventsHandler {
public:
    LifecycleProbe(std::function<void()> startup, std::function<void()> shutdown)
        : m_startup(std::move(startup)), m_shutdown(std::move(shutdown))
    {
    }

    Poco::Any getInterface(int id) override
    {
        if (id == ferrovan::kAppLifecycleEventsHandlerInterface)
            return static_cast<ferrovan::IAppLifecycleEventsHandler*>(this);
        return {};
    }
    void onAppStartup() override
    {
        if (m_startup)
            m_startup();
    }
    void onAppShutdown() override
    {
        if (m_shutdown)
            m_shutdown();
    }

private:
    std::function<void()> m_startup;
    std::function<void()> m_shutdown;
};

} // namespace fv_test
