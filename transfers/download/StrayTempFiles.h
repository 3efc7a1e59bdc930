#pragma once

#include "core/files/TargetFileSystem.h"
#include "db/DbDownloadGroupInfoAggregator.h"
#include "db/DownloadFilesDbInfo.h"

#include <vector>

namespace fv_transfers {

// Removes the temporary files that an earlier run made and no stored file row names (a crash
// between making one and storing its name, in an older version): in each folder where a stored
// file of a stored group goes, the regular files named as newTempPathFor names that file's
// temporary files. Nothing else is touched: no other name, no link, no folder but the groups'
// own. Run before any restored file is prepared, over a snapshot whose tables were all read.
void removeStrayTempFiles(const std::vector<CDbDownloadGroupInfoAggregator::GroupInfo>& groups,
                          const std::vector<CDownloadFilesDbInfo::FileInfo>& files, ITargetFileSystem& fs);

} // namespace fv_transfers
