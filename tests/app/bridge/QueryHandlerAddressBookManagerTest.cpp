/*
 * Tests the address book query handler through a router stub. A fake book returns a fixed contact
 * list whatever it is asked and records each query, so the tests can check how contacts become the
 * reply, how the search parameter is read, and what the handler answers with no book or with its
 * default book.
 */
#include "support/fixtures/JsonText.h"
#include "QueryRouterStub.h"
#include "bridge/QueryHandlerAddressBookManager.h"
#include "shell/AddressBook.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using ferrovan::AddressBookContact;
using ferrovan::CQueryHandlerAddressBookManager;
using fv_test::bridgeRequest;
using fv_test::QueryRouterStub;

// The desktop's contacts, as a book that knows a fixed list and remembers what it was asked.
class FixedAddressBook : public ferrovan::IAddressBook {
public:
    // The contacts are taken by value but the queries vector is bound by reference, so the vector
    // must outlive the book, which the handler owns.
    FixedAddressBook(std::list<AddressBookContact> contacts, std::vector<std::string>& queries)
        : m_contacts(std::move(contacts)), m_queries(queries)
    {
    }
    void search(const std::string& query, std::list<AddressBookContact>& contacts) override
    {
        m_queries.push_back(query);
        // Appends rather than replaces, so anything already in the caller's list stays; the query
        // plays no part in what is returned.
        contacts.insert(contacts.end(), m_contacts.begin(), m_contacts.end());
    }

private:
    std::list<AddressBookContact> m_contacts;
    std::vector<std::string>& m_queries;
};

TEST(QueryHandlerAddressBookManager, OffersEachContactWithAnAddressUnderItsComposedName)
{
    std::vector<std::string> queries;
    CQueryHandlerAddressBookManager handler(
        std::make_unique<FixedAddressBook>(std::list<AddressBookContact>{{"Ada", "Lovelace", "ada@example.com"},
                                                                         {"Émile", "", "emile@example.com"},
                                                                         {"", "Noether", "noether@example.com"},
                                                                         {"", "", "anon@example.com"},
                                                                         {"No", "Address", ""}},
                                           queries));
    QueryRouterStub router(handler);

    const fv_test::QueryAnswer answer = router.sendOnce(bridgeRequest("search", R"({"query":"e"})"));

    EXPECT_TRUE(answer.success) << answer.text;
    // The four contacts with an address come back in order. The name is first and last joined by a
    // space, a single part stands alone, and with both parts empty the name member is left out.
    // The fifth contact, with no address, is absent.
    EXPECT_EQ(fv_test::parseJson(answer.text),
              fv_test::parseJson(R"([{"email":"ada@example.com","name":"Ada Lovelace"},)"
                                 R"({"email":"emile@example.com","name":"Émile"},)"
                                 R"({"email":"noether@example.com","name":"Noether"},{"email":"anon@example.com"}])"));
    EXPECT_EQ(queries, std::vector<std::string>{"e"});
}

TEST(QueryHandlerAddressBookManager, ReadsTheQueryAsTextAndFailsForAnArrayOrObject)
{
    struct Case {
        std::string parameters;
        bool success;
        std::string searched;
    };
    // An empty parameter text or an object without query searches for the empty string, and a
    // number is searched as its text ("12"). An array or object fails with the conversion message
    // before the book is asked.
    const std::vector<Case> cases = {
        {"", true, ""},
        {"{}", true, ""},
        {R"({"query":12})", true, "12"},
        {R"({"query":["a"]})", false, ""},
        {R"({"query":{"a":1}})", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        std::vector<std::string> queries;
        CQueryHandlerAddressBookManager handler(
            std::make_unique<FixedAddressBook>(std::list<AddressBookContact>{{"A", "B", "a@example.com"}}, queries));
        QueryRouterStub router(handler);

        const fv_test::QueryAnswer answer = router.sendOnce(bridgeRequest("search", c.parameters));

        EXPECT_EQ(answer.success, c.success) << answer.text;
        if (c.success) {
            EXPECT_EQ(queries, std::vector<std::string>{c.searched});
        } else {
            EXPECT_EQ(answer.text, "Exception caught when executing query handler: Type is not convertible to string");
            EXPECT_TRUE(queries.empty());
        }
    }
}

TEST(QueryHandlerAddressBookManager, WithoutABookEverySearchAnswersNull)
{
    // With a null book the search still answers, and the reply text is the JSON null.
    CQueryHandlerAddressBookManager handler(nullptr);
    QueryRouterStub router(handler);

    EXPECT_EQ(router.sendOnce(bridgeRequest("search", R"({"query":"x"})")).text, "null\n");
}

TEST(QueryHandlerAddressBookManager, TheDesktopsBookFindsNobody)
{
    // The default-constructed handler's own book finds nothing for "a", so the reply is an empty
    // array, and supportedMethods lists search and itself, sorted.
    CQueryHandlerAddressBookManager handler;
    QueryRouterStub router(handler);

    EXPECT_EQ(router.sendOnce(bridgeRequest("search", R"({"query":"a"})")).text, "[]\n");
    EXPECT_EQ(router.sendOnce(bridgeRequest("supportedMethods")).text, "[\"search\",\"supportedMethods\"]\n");
}

} // namespace
