/*
 * Answers the page's "search" query with matching contacts from an address book, which the default
 * constructor gets from createAddressBook and the other constructor takes, possibly null. Each
 * matching contact that has an email address becomes one {"email", "name"} object in the reply
 * array. The name is left out when the contact has no first or last name.
 */
#include "bridge/QueryHandlerAddressBookManager.h"

#include "shell/AddressBook.h"

#include <list>
#include <string>
#include <utility>

namespace ferrovan {

namespace {

// Joins first and last name with a space when both are set, for example "Ann" and "Lee" give "Ann
// Lee". Otherwise it gives whichever one is set, or empty when neither is.
std::string displayName(const AddressBookContact& contact)
{
    if (!contact.firstName.empty() && !contact.lastName.empty())
        return contact.firstName + " " + contact.lastName;
    return contact.firstName.empty() ? contact.lastName : contact.firstName;
}

} // namespace

CQueryHandlerAddressBookManager::CQueryHandlerAddressBookManager()
    : CQueryHandlerAddressBookManager(createAddressBook())
{
}

CQueryHandlerAddressBookManager::CQueryHandlerAddressBookManager(std::unique_ptr<IAddressBook> addressBook)
    : m_addressBook(std::move(addressBook))
{
    // Registered under "search", the name the page sends in "method".
    registerMethod("search", &CQueryHandlerAddressBookManager::search);
}

CQueryHandlerAddressBookManager::~CQueryHandlerAddressBookManager() = default;

Json::Value CQueryHandlerAddressBookManager::search(const Json::Value& parameters)
{
    // A null book answers JSON null without reading the parameters.
    if (!m_addressBook)
        return Json::Value();
    // An absent "query" searches for the empty text; an array or object value throws, which fails
    // the query.
    const std::string query = textMember(parameters, "query", "ferrovan::CQueryHandlerAddressBookManager::search");
    std::list<AddressBookContact> contacts;
    m_addressBook->search(query, contacts);
    Json::Value matches(Json::arrayValue);
    for (const AddressBookContact& contact : contacts) {
        // A recipient is an address; a contact without one cannot be offered.
        if (contact.email.empty())
            continue;
        Json::Value match(Json::objectValue);
        match["email"] = contact.email;
        const std::string name = displayName(contact);
        // An empty name leaves the member out rather than sending "".
        if (!name.empty())
            match["name"] = name;
        matches.append(std::move(match));
    }
    return matches;
}

} // namespace ferrovan
