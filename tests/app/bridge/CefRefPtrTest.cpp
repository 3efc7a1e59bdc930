/*
 * Exercises fvcef's reference-counted pointer and string. The pointer tests use an object
 * reachable through two reference-counted interfaces, and through a fake frame. They check that
 * copies, conversions and raw-pointer adoption share one count, that a move leaves the count
 * alone, and that only the last release destroys the object. The destruction check also holds with
 * copies made from eight threads at once. The string test checks that UTF-8 text survives a round
 * trip and that a null C string gives an empty string.
 */
#include "FakeFrame.h"
#include "bridge/IWebAppLifeCycleCallback.h"
#include "host/CefBaseRefCounted.h"
#include "host/CefRefPtr.h"
#include "host/CefString.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two reference-counted interfaces on one object, as the browser host's handler has them.
class TwoFacedObject : public fvcef::CefRefCounted<fvcef::CefFrame, ferrovan::IWebAppLifeCycleCallback> {
public:
    // The shared counter is bumped in the destructor, so its value is the number of destructions
    // seen.
    explicit TwoFacedObject(std::atomic<int>& destroyed) : m_destroyed(destroyed) {}
    ~TwoFacedObject() override { ++m_destroyed; }

    // Trivial overrides that only make the class concrete.
    bool IsMain() override { return true; }
    fvcef::CefString GetURL() override { return "http://127.0.0.1/"; }
    void ExecuteJavaScript(const fvcef::CefString&, const fvcef::CefString&, int) override {}
    void LoadURL(const fvcef::CefString&) override {}
    void onStartup() override {}
    void onShutdown() override {}

private:
    std::atomic<int>& m_destroyed;
};

TEST(CefRefPtr, TheLastReferenceDestroysTheObjectOnce)
{
    std::atomic<int> destroyed{0};
    fvcef::CefRefPtr<TwoFacedObject> first(new TwoFacedObject(destroyed));
    EXPECT_TRUE(first->HasOneRef());

    // Converting to a base interface shares the same count rather than starting a new one.
    fvcef::CefRefPtr<fvcef::CefFrame> asFrame = first;
    // Adopting the raw pointer also adds a reference, so three are held here.
    fvcef::CefRefPtr<ferrovan::IWebAppLifeCycleCallback> asLifeCycle(first.get());
    EXPECT_FALSE(first->HasOneRef());
    first = nullptr;
    asFrame = nullptr;
    // Two of the three references are gone; the object must still be alive.
    EXPECT_TRUE(asLifeCycle->HasOneRef());
    EXPECT_EQ(destroyed, 0);

    asLifeCycle = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(CefRefPtr, MovesWithoutTouchingTheCount)
{
    fvcef::CefRefPtr<fv_test::FakeFrame> frame(new fv_test::FakeFrame("about:blank"));
    fvcef::CefRefPtr<fv_test::FakeFrame> moved(std::move(frame));

    // The moved-from pointer is left null, and the target holds the only reference.
    EXPECT_FALSE(frame);
    EXPECT_TRUE(moved->HasOneRef());
}

TEST(CefRefPtr, CopiesOnManyThreadsDestroyOnce)
{
    fv_test::Watchdog watchdog("reference copies on threads");
    std::atomic<int> destroyed{0};
    {
        fvcef::CefRefPtr<TwoFacedObject> shared(new TwoFacedObject(destroyed));
        std::vector<std::thread> threads;
        // Eight threads each copy and adopt 2000 times; every lambda also holds its own captured
        // copy until its thread ends.
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([shared] {
                for (int i = 0; i < 2000; ++i) {
                    fvcef::CefRefPtr<fvcef::CefFrame> copy = shared;
                    fvcef::CefRefPtr<ferrovan::IWebAppLifeCycleCallback> other(shared.get());
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        // After all joins, every thread's references are released, leaving only this one.
        EXPECT_TRUE(shared->HasOneRef());
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(CefString, CarriesUtf8Unchanged)
{
    // Mixes a two-byte and a four-byte UTF-8 sequence with ASCII.
    const std::string text = "é 𝄞 #1";
    const fvcef::CefString fromText(text);
    const std::string back = fromText;

    EXPECT_EQ(back, text);
    EXPECT_EQ(fvcef::CefString("x").ToString(), "x");
    EXPECT_TRUE(fvcef::CefString(static_cast<const char*>(nullptr)).empty());
}

} // namespace
