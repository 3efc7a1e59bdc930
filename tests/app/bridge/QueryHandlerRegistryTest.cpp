/*
 * Tests the process-wide query-handler registry: how it orders names, owns and releases handlers,
 * and how registration builds them. Handlers are passed to addHandler as raw pointers and come
 * back out as Poco::SharedPtr through iteration and findByHandler. CountedHandler's live count
 * shows when the registry destroys a handler, and RefusingHandler shows what registration does
 * when a constructor throws. SetUp and TearDown clear the singleton so no test sees another's
 * entries. The last tests register the program's real handlers and ask each one for its
 * supportedMethods.
 */
#include "QueryRouterStub.h"
#include "TwoMethodHandler.h"
#include "bridge/QueryHandlerRegistration.h"
#include "bridge/QueryHandlerRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ferrovan::IQueryHandler;
using ferrovan::QueryHandlerRegistry;

// Counts the handlers alive, so a test sees when the registry lets one go.
class CountedHandler : public fv_test::TwoMethodHandler {
public:
    // alive is never reset, so each count assumes earlier tests freed every handler, which
    // TearDown's clear does for the registry's own copies.
    CountedHandler() { ++alive; }
    ~CountedHandler() override { --alive; }
    static int alive;
};
int CountedHandler::alive = 0;

class RefusingHandler : public fv_test::TwoMethodHandler {
public:
    // Always throws, so registering this type can never produce a handler.
    RefusingHandler() { throw std::runtime_error("no window"); }
};

class QueryHandlerRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { registry().clear(); }
    void TearDown() override { registry().clear(); }

    static QueryHandlerRegistry& registry() { return QueryHandlerRegistry::getInstance(); }

    // Collects the registry's names in the order iteration gives them.
    static std::vector<std::string> names()
    {
        std::vector<std::string> result;
        for (const auto& entry : registry())
            result.push_back(entry.first);
        return result;
    }
};

TEST_F(QueryHandlerRegistryTest, IteratesInByteOrderOfTheNames)
{
    // The names sort byte by byte, so "Zeta_IPC" comes first: 'Z' is 0x5A and every lower-case
    // letter is 0x61 or above.
    for (const char* name : {"nativeAppBridge_IPC", "uploadManagerBridge_IPC", "downloadManagerBridge_IPC", "Zeta_IPC",
                             "fileHandleChooserBridge_IPC"})
        registry().addHandler(name, std::make_unique<CountedHandler>().release());

    EXPECT_EQ(names(), (std::vector<std::string>{"Zeta_IPC", "downloadManagerBridge_IPC", "fileHandleChooserBridge_IPC",
                                                 "nativeAppBridge_IPC", "uploadManagerBridge_IPC"}));
}

TEST_F(QueryHandlerRegistryTest, ASecondHandlerUnderANameReplacesAndReleasesTheFirst)
{
    auto first = std::make_unique<CountedHandler>();
    auto* firstHandler = first.get();
    registry().addHandler("nativeAppBridge_IPC", first.release());
    auto second = std::make_unique<CountedHandler>();
    auto* secondHandler = second.get();

    // Replacing the entry destroys the first handler: one is left alive, and the old pointer is no
    // longer found.
    registry().addHandler("nativeAppBridge_IPC", second.release());

    EXPECT_EQ(CountedHandler::alive, 1);
    EXPECT_TRUE(registry().findByHandler(firstHandler).isNull());
    EXPECT_EQ(registry().findByHandler(secondHandler).get(), secondHandler);
    EXPECT_EQ(names().size(), 1u);
}

TEST_F(QueryHandlerRegistryTest, AddingTheHeldHandlerAgainKeepsIt)
{
    auto handler = std::make_unique<CountedHandler>();
    auto* held = handler.get();
    registry().addHandler("x_IPC", handler.release());

    // Adding the same pointer under the same name again must not delete it, or the registry would
    // keep a dangling pointer.
    registry().addHandler("x_IPC", held);

    EXPECT_EQ(CountedHandler::alive, 1);
    EXPECT_EQ(registry().findByHandler(held).get(), held);
}

TEST_F(QueryHandlerRegistryTest, AHandlerLivesWhileACopyOfItsPointerDoes)
{
    auto handler = std::make_unique<CountedHandler>();
    auto* held = handler.get();
    registry().addHandler("x_IPC", handler.release());
    // The returned SharedPtr shares ownership, so clearing the registry drops its reference but
    // the handler survives until kept is reset.
    Poco::SharedPtr<IQueryHandler> kept = registry().findByHandler(held);

    registry().clear();

    EXPECT_TRUE(registry().empty());
    EXPECT_EQ(CountedHandler::alive, 1);
    kept.reset();
    EXPECT_EQ(CountedHandler::alive, 0);
}

TEST_F(QueryHandlerRegistryTest, FindsNothingForAHandlerItDoesNotHold)
{
    CountedHandler stranger;
    // A name may map to a null handler; looking up nullptr still finds nothing, so a null entry
    // never matches.
    registry().addHandler("x_IPC", nullptr);

    EXPECT_TRUE(registry().findByHandler(&stranger).isNull());
    EXPECT_TRUE(registry().findByHandler(nullptr).isNull());
}

TEST_F(QueryHandlerRegistryTest, RegistersWithAHandlerOrByNameOnly)
{
    // true constructs a handler, while false records only the name with a null pointer.
    // "names_IPC" sorts first, so begin() is the entry without a handler.
    ferrovan::registerQueryHandler<CountedHandler>("with_IPC", true);
    ferrovan::registerQueryHandler<CountedHandler>("names_IPC", false);

    ASSERT_EQ(names(), (std::vector<std::string>{"names_IPC", "with_IPC"}));
    EXPECT_TRUE(registry().begin()->second.isNull());
    EXPECT_FALSE(std::next(registry().begin())->second.isNull());
    EXPECT_EQ(CountedHandler::alive, 1);
}

TEST_F(QueryHandlerRegistryTest, AHandlerThatCannotBeMadeLeavesOnlyItsNameOut)
{
    ferrovan::registerQueryHandler<CountedHandler>("a_IPC", true);
    // The constructor's exception does not stop registration: "b_IPC" is left out and the handlers
    // on either side are still registered.
    ferrovan::registerQueryHandler<RefusingHandler>("b_IPC", true);
    ferrovan::registerQueryHandler<CountedHandler>("c_IPC", true);

    EXPECT_EQ(names(), (std::vector<std::string>{"a_IPC", "c_IPC"}));
}

TEST_F(QueryHandlerRegistryTest, TheProgramOffersItsSevenBridgesEachWithItsMethods)
{
    const std::map<std::string, std::string> methods = {
        {"addressBookSearchManagerBridge_IPC", R"(["search","supportedMethods"])"},
        {"dockProgressBarBridge_IPC", R"(["setProgress","setState","setStyle","setVisible","supportedMethods"])"},
        {"downloadManagerBridge_IPC",
         R"(["cancelGroup","createGroup","dequeueFiles","fetchGroupsState",)"
         R"("getConfiguration","pauseGroup","queueFiles","resumeGroup","setConfiguration",)"
         R"("supportedMethods"])"},
        {"eventNotificationBridge_IPC", R"(["handleEvent","supportedMethods"])"},
        {"fileHandleChooserBridge_IPC", R"(["handleDrop","selectFiles","selectFolder","supportedMethods"])"},
        {"nativeAppBridge_IPC", R"(["copyToClipboard","onAppExit","onAppReady","openURL","startPreventingSleep",)"
                                R"("stopPreventingSleep","supportedMethods"])"},
        {"uploadManagerBridge_IPC", R"(["cancelGroup","createGroup","dequeueFiles","fetchGroupsState",)"
                                    R"("getConfiguration","markQueue","pauseGroup","queueFiles","resumeGroup",)"
                                    R"("setConfiguration","supportedMethods","unmarkQueue"])"},
    };

    // Registering with true builds every real handler, and each one must answer supportedMethods
    // through its own router stub.
    ferrovan::registerQueryHandlers(true);

    std::map<std::string, std::string> offered;
    for (const auto& entry : registry()) {
        Poco::SharedPtr<IQueryHandler> handler = entry.second;
        ASSERT_FALSE(handler.isNull()) << entry.first;
        fv_test::QueryRouterStub router(*handler);
        const std::string reply = router.sendOnce(fv_test::bridgeRequest("supportedMethods")).text;
        // Strips the newline that ends each reply, so the text can be compared with the table
        // above.
        offered[entry.first] = reply.substr(0, reply.size() - 1);
    }
    EXPECT_EQ(offered, methods);
}

// Clearing the registry destroys every handler only it held, bringing the live count back to zero.
TEST_F(QueryHandlerRegistryTest, ClearReleasesEveryHandler)
{
    ferrovan::registerQueryHandler<CountedHandler>("a_IPC", true);
    ferrovan::registerQueryHandler<CountedHandler>("b_IPC", true);

    registry().clear();

    EXPECT_TRUE(registry().empty());
    EXPECT_EQ(CountedHandler::alive, 0);
}

} // namespace
