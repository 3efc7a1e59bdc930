#pragma once

#include "download/DownloadEngineCallback.h"
#include "framework/TransferEngine.h"

#include <cstdint>
#include <memory>

namespace fv_transfers {

class CDownloadGroup;
class CDownloadGroupManager;

// What the download engine differs in: its names and its groups.
struct DownloadEngineTraits {
    using Callback = IDownloadEngineCallback;
    using Group = CDownloadGroup;
    using GroupManager = CDownloadGroupManager;
    static const CTransferEngineBase::EngineNames names;
};

extern template class CTransferEngine<DownloadEngineTraits>;

// The download side of the transfer engine: one thread that owns every download channel of one
// manager. Groups and files only post commands through IDownloadEngineCallback; the one buffer
// pool of the engine lives while channels run.
class CDownloadEngine : public CTransferEngine<DownloadEngineTraits> {
public:
    using CTransferEngine::CTransferEngine;
    ~CDownloadEngine() override;
};

} // namespace fv_transfers
