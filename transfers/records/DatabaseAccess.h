#pragma once

namespace fv_transfers {

// What the process may do with the transfer database.
enum class DatabaseAccess {
    none,     // it could not be opened: nothing is restored, nothing is saved
    readOnly, // stored transfers are restored, nothing new is saved
    readWrite,
};

} // namespace fv_transfers
