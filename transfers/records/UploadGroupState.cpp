/*
 * Initializes an upload group snapshot as not marked.
 */
#include "records/UploadGroupState.h"

namespace fv_transfers {

UploadGroupState::UploadGroupState() : marked(false) {}

} // namespace fv_transfers
