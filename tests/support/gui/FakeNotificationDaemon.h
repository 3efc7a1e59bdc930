/*
 * Wraps a dbusmock service started from its notification_daemon template: it turns the recorded
 * Notify calls into NotifyCall records and asks the mock to emit the daemon's two signals. The bus
 * name and object path defined here are used both for the mock's own name and for every lookup of
 * its calls.
 */
#pragma once

#include "support/gui/DbusMock.h"
#include "support/gui/MainContextWait.h"

#include <glib.h>

#include <cstddef>
#include <string>
#include <vector>

namespace fv_test {

const char* const kDaemon = "org.freedesktop.Notifications";
const char* const kDaemonPath = "/org/freedesktop/Notifications";

struct NotifyCall {
    std::string appName;
    guint32 replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::string desktopEntry;
    gint32 timeout = 0;
};

// Reads Notify's eight arguments in order: app name, replaced id, icon, summary, body, actions,
// hints and timeout; at() throws std::out_of_range if fewer were recorded.
inline NotifyCall toNotifyCall(const std::vector<VariantPtr>& arguments)
{
    NotifyCall call;
    call.appName = g_variant_get_string(arguments.at(0).get(), nullptr);
    call.replacesId = g_variant_get_uint32(arguments.at(1).get());
    call.icon = g_variant_get_string(arguments.at(2).get(), nullptr);
    call.summary = g_variant_get_string(arguments.at(3).get(), nullptr);
    call.body = g_variant_get_string(arguments.at(4).get(), nullptr);
    // The array's strings point into the variant, so only the array itself is freed after copying
    // them.
    const gchar** actions = g_variant_get_strv(arguments.at(5).get(), nullptr);
    for (const gchar** action = actions; *action; ++action)
        call.actions.emplace_back(*action);
    g_free(actions);
    const gchar* entry = nullptr;
    // "&s" borrows the hint's string without copying; when the hint is absent, desktopEntry stays
    // empty.
    if (g_variant_lookup(arguments.at(6).get(), "desktop-entry", "&s", &entry))
        call.desktopEntry = entry;
    call.timeout = g_variant_get_int32(arguments.at(7).get());
    return call;
}

// The notification daemon of python3-dbusmock on the wrapper's session bus, for the life of
// the object. It records every call and emits the signals the test asks for.
class FakeNotificationDaemon {
public:
    FakeNotificationDaemon() : m_mock(kDaemon, {"--template", "notification_daemon"}) {}

    std::vector<NotifyCall> notifyCalls()
    {
        std::vector<NotifyCall> result;
        for (const std::vector<VariantPtr>& arguments : m_mock.argumentsOf(kDaemonPath, "Notify"))
            result.push_back(toNotifyCall(arguments));
        return result;
    }

    // Runs the main context (where the notifier's answers arrive) until `count` calls were made.
    std::vector<NotifyCall> waitForNotifyCalls(std::size_t count)
    {
        std::vector<NotifyCall> calls;
        // Each pass queries the mock's full call list anew, so the result may hold more than
        // `count` calls.
        runMainContextUntil([&] {
            calls = notifyCalls();
            return calls.size() >= count;
        });
        return calls;
    }

    void emitActionInvoked(guint32 id, const char* action)
    {
        // The arguments are the notification id and the action key, matching the "us" signature.
        m_mock.emitSignal(kDaemonPath, kDaemon, "ActionInvoked", "us",
                          {g_variant_new_uint32(id), g_variant_new_string(action)});
    }
    void emitClosed(guint32 id)
    {
        // The signal carries the id and a fixed uint32 reason of 2, matching "uu".
        m_mock.emitSignal(kDaemonPath, kDaemon, "NotificationClosed", "uu",
                          {g_variant_new_uint32(id), g_variant_new_uint32(2)});
    }

private:
    DbusMock m_mock;
};

} // namespace fv_test
