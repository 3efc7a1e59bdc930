#pragma once

#include "support/fixtures/TestEnvironment.h"

#include "browser/FerrovanCefApp.h"

#include <Poco/File.h>
#include <gtk/gtk.h>

#include <string>

namespace fv_test {

// The local pages the host shows before and instead of the web application, in the resources
// folder beside `dir`'s "bin/Ferrovan".
inline void writeHostResources(const TempDir& dir)
{
    const std::string resources = dir.file("bin/Resources");
    Poco::File(resources).createDirectories();
    writeFile(resources + "/loading.html", "<!doctype html><title>loading</title><p>Loading");
    writeFile(resources + "/error.html", "<!doctype html><title>error</title><p>No service");
}

// Runs the program's loop until the host ends it; false when it did not end in time. A close
// that ended everything before the loop ran has nothing left to wait for.
inline bool runLoopUntilQuit(FerrovanCefApp& app)
{
    if (app.getClientHandler()->isClosed())
        return true;
    bool expired = false;
    const guint deadline = g_timeout_add_seconds(
        60,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &expired);
    gtk_main();
    if (!expired)
        g_source_remove(deadline);
    return !expired;
}

} // namespace fv_test
