#pragma once

#include "framework/FileEngineCallback.h"

namespace fv_transfers {

class CDownloadFile;

// What download groups and files ask of their engine: the shared calls only.
class IDownloadEngineCallback : public IFileEngineCallback<CDownloadFile> {};

} // namespace fv_transfers
