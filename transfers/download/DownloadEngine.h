#pragma once

#include "download/DownloadEngineCallback.h"
#include "framework/TransferEngine.h"

#include <cstdint>
#include <memory>

namespace fv_transfers {

class CDownloadGroup;

// What the download engine differs in: its names and how a group hands out its next file.
struct DownloadEngineTraits {
    using Callback = IDownloadEngineCallback;
    using Group = CDownloadGroup;
    static const CTransferEngineBase::EngineNames names;
    static std::shared_ptr<CDownloadFile> nextFile(CDownloadGroup& group);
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
