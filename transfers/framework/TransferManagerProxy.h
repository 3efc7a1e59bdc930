#pragma once

#include "core/base/DtError.h"
#include "core/http/PocoSslInitializer.h"
#include "framework/TransferManagerProxyBase.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fv_transfers {

class CChannelRunPool;
class CDbDataLoader;

// The types one direction's proxy works with.
template <typename ConfigurationType, typename GroupManagerType, typename GroupType, typename EngineType,
          typename GroupStateType, typename CallbackType>
struct TransferProxyTypes {
    using Configuration = ConfigurationType;
    using GroupManager = GroupManagerType;
    using Group = GroupType;
    using Engine = EngineType;
    using GroupState = GroupStateType;
    using Callback = CallbackType;
};

// What names one direction's proxy in its log lines and threads.
struct TransferProxyNames {
    const char* proxyClass;   // "CDownloadManagerProxy"
    const char* threadPrefix; // "fv-dl"
    const char* direction;    // "download"
    bool download;            // the bucket check's direction
};

// The working object behind an exported manager, for either direction: its groups, the engine and
// its thread, the executor, TLS, and the bucket check at start-up. Every public operation takes
// the proxy lock (hasActiveTransfers takes the engine's) and lets its exceptions out: the exported
// manager is where a call enters the library, and it catches them.
//
// A queueing (queueToGroup) is counted in the group's row before the call returns, then added on
// the engine thread in batches of kQueueBatchFiles, each storing its rows and settling its count
// in one commit; the engine's stop comes after every batch posted before it. A dequeue
// (dequeueFromGroup) takes the files out of the batches not yet added and removes their rows at
// once; they leave the group on the engine thread ahead of every waiting command. Marking
// (markGroupQueue) is posted behind the batches. While the engine thread does not run, each of
// them is carried out at once on the caller's thread, so the reads answer it at once.
template <typename Traits> class CTransferManagerProxy : public CTransferManagerProxyBase {
public:
    using Configuration = typename Traits::Configuration;
    using GroupManager = typename Traits::GroupManager;
    using Group = typename Traits::Group;
    using Engine = typename Traits::Engine;
    using GroupState = typename Traits::GroupState;
    using Callback = typename Traits::Callback;
    using GroupPtr = std::shared_ptr<Group>;

    // A run waiting paused keeps its worker, so the workers a manager needs are its concurrent
    // transfers plus the runs its pauses hold; the cap only stops a runaway, far above both.
    static constexpr unsigned kMaxChannelThreads = 128;
    static constexpr std::chrono::milliseconds kChannelThreadIdleTime{60000};

    // Stops sleep handling and the engine, carries out the calls the engine had not reached,
    // stops the bucket check and the executor's tasks, then the groups and the workers of their
    // channels' runs; TLS ends last.
    ~CTransferManagerProxy() override;

    bool hasActiveTransfers() const;
    Configuration getConfiguration();
    // A minimum multipart size of 0 means the default; a maximum of 0 concurrent transfers keeps
    // the engine's limit.
    dt_error setConfiguration(const Configuration& configuration);
    std::int32_t findGroupByBucketId(const std::string& bucketId);
    void subscribeToEvents(Callback* callback);
    // dt_invalid_argument, with the record untouched, when no group has that id.
    dt_error getGroupState(std::int32_t groupId, GroupState& state);
    void pauseGroup(std::int32_t groupId);
    void resumeGroup(std::int32_t groupId);
    void cancelGroup(std::int32_t groupId);
    void fetchGroupsStates(std::vector<GroupState>& states);
    unsigned int getGroupsCount();

    // The group lock is taken once a batch: its readers and a dequeue wait for one batch at most.
    static constexpr std::size_t kQueueBatchFiles = 256;

protected:
    using Details = typename Group::Details;
    using GroupParams = typename Group::TransferGroupInitParams;
    // Writes a queueing's or a dequeue's file lines; may run after the derived proxy has gone.
    using FileLog = void (*)(const std::vector<Details>& files);
    using SnapshotLoad = std::function<bool(CDbDataLoader& loader)>;
    using SnapshotRelease = std::function<void(CDbDataLoader& loader)>;

    // Makes the groups, the engine and the executor; no thread runs yet.
    CTransferManagerProxy(Environment environment, const TransferProxyNames& names);

    // The derived constructor's body: logs the configuration, restores the stored groups between
    // `load` (which answers whether the start-up snapshot was read) and `release`, builds the
    // bucket check, then lets sleep events in. A failed restore leaves a proxy without those
    // groups that still works.
    void restore(const SnapshotLoad& load, const SnapshotRelease& release);

    // Adds a new group of these parameters with what every new group takes; its id, or -1.
    // `details` ends the log line (the token is never logged).
    std::int32_t addNewGroup(GroupParams& params, const std::string& bucketId, const std::string& token,
                             const std::string& bucketType, std::uint64_t tokenExpires, const std::string& details);
    // The group of that id; logs the warning naming `operation` when there is none.
    GroupPtr findGroupOrWarn(std::int32_t groupId, const char* operation);
    // Adds `files` to the group of that id (queueFiles): false, and the warning naming
    // `operation`, when there is none.
    bool queueToGroup(std::int32_t groupId, const char* operation, const std::vector<Details>& files, FileLog log);
    // Takes `files` out of the batches of the group's queueings not yet added, removes their
    // rows, then takes them out of the group on the engine thread ahead of every command waiting
    // (the files of their batches have left them): a dequeue wins over every queueing of the file
    // made before it, its rows are gone when it returns (unless another process holds the
    // database: then with the files), and it waits for no batch but the database's statement in
    // progress. False, and the warning, when there is no group.
    bool dequeueFromGroup(std::int32_t groupId, const char* operation, const std::vector<Details>& files);
    // Marks (true) or unmarks the group's queue behind the calls made before; false, and the
    // warning, when there is no group.
    bool markGroupQueue(std::int32_t groupId, const char* operation, bool marked);

    void startupLocked() final;
    void shutdownLocked() final;
    void logConfiguration() const;
    // The configuration's lines that only this direction has, after the shared ones.
    virtual void logOwnConfiguration() const = 0;
    // After setConfiguration took a new configuration, under the proxy lock.
    virtual void configurationChanged() {}

    const TransferProxyNames m_names;
    const std::string m_logName; // "fv_transfers::<proxyClass>::"
    const std::string m_title;   // the direction, capitalised
    Configuration m_configuration;
    CPocoSslInitializer m_ssl; // first made, last gone
    // Carries every run of the groups' channels; stopped, its workers joined, once they are gone.
    std::shared_ptr<CChannelRunPool> m_channelRuns;
    // Both live until the destructor has stopped the executor: the groups go first, the engine
    // last, since files still call it while they go.
    std::unique_ptr<GroupManager> m_groupManager;
    std::unique_ptr<Engine> m_engine;
    Callback* m_callback = nullptr;

private:
    class Queueing;
    // The queueings with batches not yet added. Its lock is taken by a batch being added and by
    // a dequeue, before the group's lock (engine thread; caller's thread under the proxy lock).
    struct Queueings {
        std::mutex lock;
        std::list<std::weak_ptr<Queueing>> live;
    };

    void fetchGroupsStatesLocked(std::vector<GroupState>& states);

    const std::shared_ptr<Queueings> m_queueings = std::make_shared<Queueings>();
};

} // namespace fv_transfers
