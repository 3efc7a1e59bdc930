/*
 * Drives a python-dbusmock process over the session bus: the constructor starts it and waits for
 * its name, each helper sends one call to the mock's control interface, and the destructor
 * releases held calls, stops the process and waits for the name to go. Calls are synchronous on
 * one process-wide connection with a ten-second timeout, and any failure becomes a runtime_error
 * carrying the bus's message. Held methods coordinate through two marker files in a temporary
 * folder: the method creates one when it starts waiting and polls for the other.
 */
#include "support/gui/DbusMock.h"

#include <gio/gio.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fv_test {

namespace {

const char* const kMockInterface = "org.freedesktop.DBus.Mock";

struct CharsDeleter {
    void operator()(gchar* text) const { g_free(text); }
};

// The lambda runs once per process; if it throws, the static is not initialised and the next call
// tries again.
GDBusConnection* sessionBus()
{
    // The process-wide connection: GIO keeps it, so it is not released here.
    static GDBusConnection* const bus = [] {
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (connection == nullptr)
            throw std::runtime_error("no session bus: run the test in the session wrapper");
        return connection;
    }();
    return bus;
}

// Takes ownership of `parameters` (a floating reference).
VariantPtr call(const std::string& name, const std::string& path, const std::string& interface,
                const std::string& method, GVariant* parameters)
{
    GError* error = nullptr;
    // With no auto-start, a call to a name nobody owns fails at once instead of asking the bus to
    // start a service; no reply type is given, so any reply shape is accepted.
    VariantPtr reply(g_dbus_connection_call_sync(sessionBus(), name.c_str(), path.c_str(), interface.c_str(),
                                                 method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                 10000, nullptr, &error));
    if (!reply) {
        const std::string message = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error(method + " failed: " + message);
    }
    return reply;
}

} // namespace

// The caller's arguments follow "-m dbusmock --session", so a template or name given there decides
// what the process claims.
DbusMock::DbusMock(const std::string& busName, const std::vector<std::string>& arguments)
    : m_busName(busName), m_process("/usr/bin/python3", [&arguments] {
          std::vector<std::string> all{"-m", "dbusmock", "--session"};
          all.insert(all.end(), arguments.begin(), arguments.end());
          return all;
      }())
{
    // Python starts slowly on a loaded machine.
    if (!awaitOwner(m_busName, true, std::chrono::seconds(60)))
        throw std::runtime_error("dbusmock did not claim " + m_busName);
}

DbusMock::~DbusMock()
{
    // Releasing first lets a held call finish before the process is told to stop; the exit and the
    // name's release are then awaited with bounded waits.
    releaseHeld();
    m_process.signal(SIGTERM);
    m_process.waitExit(std::chrono::seconds(20));
    awaitOwner(m_busName, false, std::chrono::seconds(20));
}

void DbusMock::addMethod(const std::string& path, const std::string& interface, const std::string& name,
                         const std::string& inSignature)
{
    // Empty out-signature and empty code: the method answers at once with nothing, while dbusmock
    // records the call.
    call(m_busName, path, kMockInterface, "AddMethod",
         g_variant_new("(sssss)", interface.c_str(), name.c_str(), inSignature.c_str(), "", ""));
}

void DbusMock::addHeldMethod(const std::string& path, const std::string& interface, const std::string& name,
                             const std::string& inSignature)
{
    // The service's one thread waits in the method; it looks for the release now and then, and
    // gives up after a while so that a test that forgets it does not hang the service for ever.
    const std::string code = "import os, time\n"
                             "open('" +
                             m_holds.file("holding") +
                             "', 'a').close()\n"
                             "deadline = time.time() + 300\n"
                             "while not os.path.exists('" +
                             m_holds.file("released") +
                             "') and time.time() < deadline:\n"
                             "    time.sleep(0.02)\n";
    // The code runs inside the method: it creates the "holding" marker, then checks for "released"
    // every 20 ms and gives up after 300 seconds.
    call(m_busName, path, kMockInterface, "AddMethod",
         g_variant_new("(sssss)", interface.c_str(), name.c_str(), inSignature.c_str(), "", code.c_str()));
}

bool DbusMock::holdingACall() const
{
    // The marker is never removed, so this stays true once any held call has started, even after
    // release.
    return ::access(m_holds.file("holding").c_str(), F_OK) == 0;
}

void DbusMock::releaseHeld()
{
    // The marker stays, so held calls arriving later find it and return at once.
    writeFile(m_holds.file("released"), "");
}

std::vector<std::vector<VariantPtr>> DbusMock::argumentsOf(const std::string& path, const std::string& method)
{
    const VariantPtr reply =
        call(m_busName, path, kMockInterface, "GetMethodCalls", g_variant_new("(s)", method.c_str()));
    std::vector<std::vector<VariantPtr>> calls;
    // Each recorded call is a (timestamp, arguments) pair; child 1 is the arguments, each boxed in
    // a variant and unboxed below.
    const VariantPtr list(g_variant_get_child_value(reply.get(), 0)); // a(tav)
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        const VariantPtr entry(g_variant_get_child_value(list.get(), i));
        const VariantPtr arguments(g_variant_get_child_value(entry.get(), 1));
        std::vector<VariantPtr> unboxed;
        for (gsize j = 0; j < g_variant_n_children(arguments.get()); ++j) {
            const VariantPtr boxed(g_variant_get_child_value(arguments.get(), j));
            // g_variant_get_variant gives a new reference, which the VariantPtr then owns.
            unboxed.emplace_back(g_variant_get_variant(boxed.get()));
        }
        calls.push_back(std::move(unboxed));
    }
    return calls;
}

std::vector<std::vector<std::string>> DbusMock::callsOf(const std::string& path, const std::string& method)
{
    std::vector<std::vector<std::string>> calls;
    for (const std::vector<VariantPtr>& arguments : argumentsOf(path, method)) {
        std::vector<std::string> printed;
        for (const VariantPtr& argument : arguments) {
            // Printing without type annotations gives the plain form, e.g. "'a'" for a string.
            const std::unique_ptr<gchar, CharsDeleter> text(g_variant_print(argument.get(), FALSE));
            printed.emplace_back(text.get());
        }
        calls.push_back(printed);
    }
    return calls;
}

void DbusMock::emitSignal(const std::string& path, const std::string& interface, const std::string& name,
                          const std::string& signature, const std::vector<GVariant*>& arguments)
{
    GVariantBuilder boxed;
    // Each argument is boxed as "v", which takes its floating reference, as the header promises.
    g_variant_builder_init(&boxed, G_VARIANT_TYPE("av"));
    for (GVariant* argument : arguments)
        g_variant_builder_add(&boxed, "v", argument);
    call(m_busName, path, kMockInterface, "EmitSignal",
         g_variant_new("(sssav)", interface.c_str(), name.c_str(), signature.c_str(), &boxed));
}

bool DbusMock::hasOwner(const std::string& busName)
{
    const VariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", busName.c_str()));
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned != FALSE;
}

bool DbusMock::awaitOwner(const std::string& busName, bool owned, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Polls every 50 ms; the deadline is checked only after a miss, so a state already reached
    // returns true at once.
    while (hasOwner(busName) != owned) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace fv_test
