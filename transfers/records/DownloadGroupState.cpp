#include "records/DownloadGroupState.h"

#include <type_traits>

namespace fv_transfers {

// The main program compiles against this record; its layout must not drift.
static_assert(std::is_same_v<decltype(DownloadGroupState::downloadPath), std::wstring>);
static_assert(
    std::is_same_v<decltype(DownloadGroupState::groupInfo), std::shared_ptr<DownloadGroupState::GroupInfoMap>>);

DownloadGroupState::DownloadGroupState() = default;

} // namespace fv_transfers
