#pragma once

#include "bridge/QueryHandlerBase.h"

#include <memory>

namespace ferrovan {

class IAddressBook;

// The bridge "addressBookSearchManagerBridge_IPC": the page looks up recipients in the user's
// address book. Used on the UI thread only.
class CQueryHandlerAddressBookManager : public CQueryHandlerBase {
public:
    // The platform's address book.
    CQueryHandlerAddressBookManager();
    // `addressBook` may be null: every search then answers null.
    explicit CQueryHandlerAddressBookManager(std::unique_ptr<IAddressBook> addressBook);
    ~CQueryHandlerAddressBookManager() override;

private:
    Json::Value search(const Json::Value& parameters);

    std::unique_ptr<IAddressBook> m_addressBook;
};

} // namespace ferrovan
