#pragma once

#include "app/shell/SessionBusClient.h"
#include "support/gui/MainContextWait.h"

#include <gio/gio.h>

#include <chrono>
#include <string>
#include <vector>

namespace fv_test {

// One launcher-entry update as a dock receives it.
struct DockUpdate {
    std::string entry;
    double progress = -1;
    bool visible = false;
    bool urgent = false;
};

// Listens, as a dock does, for the launcher-entry updates on the session bus. The updates arrive
// on this thread's main context.
class DockListener {
public:
    DockListener()
    {
        m_subscription =
            g_dbus_connection_signal_subscribe(m_client.get(), nullptr, "com.canonical.Unity.LauncherEntry", "Update",
                                               nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onUpdate, this, nullptr);
        m_client.sync();
    }
    ~DockListener() { g_dbus_connection_signal_unsubscribe(m_client.get(), m_subscription); }
    DockListener(const DockListener&) = delete;
    DockListener& operator=(const DockListener&) = delete;

    // All updates so far, once `count` have arrived (bounded); fewer when they never did.
    const std::vector<DockUpdate>& waitFor(std::size_t count)
    {
        runMainContextUntil([&] { return m_updates.size() >= count; });
        return m_updates;
    }
    const std::vector<DockUpdate>& updates() const { return m_updates; }

private:
    static void onUpdate(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                         gpointer self)
    {
        DockUpdate update;
        const gchar* entry = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &entry, &properties);
        update.entry = entry;
        gboolean flag = FALSE;
        g_variant_lookup(properties, "progress", "d", &update.progress);
        if (g_variant_lookup(properties, "progress-visible", "b", &flag))
            update.visible = flag;
        if (g_variant_lookup(properties, "urgent", "b", &flag))
            update.urgent = flag;
        g_variant_unref(properties);
        static_cast<DockListener*>(self)->m_updates.push_back(update);
    }

    SessionBusClient m_client;
    guint m_subscription = 0;
    std::vector<DockUpdate> m_updates;
};

} // namespace fv_test
