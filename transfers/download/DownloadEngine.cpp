/*
 * Supplies the download engine's names and compiles the shared engine template for the download
 * traits once, here; the destructor uninitializes the engine before its members go.
 */
#include "download/DownloadEngine.h"

#include "download/DownloadFile.h"
#include "download/DownloadGroup.h"
#include "download/DownloadGroupManager.h"
#include "framework/TransferEngine.inl"

namespace fv_transfers {

const CTransferEngineBase::EngineNames DownloadEngineTraits::names{"fv-dl-engine", "download engine", "Download engine",
                                                                   "Initializing download engine!",
                                                                   "Uninitializing download enigine"};

// The header declares this instantiation extern, so every other file links against this one copy.
template class CTransferEngine<DownloadEngineTraits>;

CDownloadEngine::~CDownloadEngine()
{
    // The thread calls this engine's hooks: it ends before they do.
    uninit();
}

} // namespace fv_transfers
