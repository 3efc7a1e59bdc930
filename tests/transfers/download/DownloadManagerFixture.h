/*
 * Wraps a CDownloadManager for the download tests against the test service. makeManager builds the
 * manager over a CDownloadManagerProxy with short timeouts. The other helpers then create a group
 * that downloads into the test folder, queue files on it, and read back the group events and the
 * requests the service logged. makeManager must run before any helper that touches m_manager. The
 * event helpers read m_events, which the test subscribes itself. The destructor resets the manager
 * before the base part of the fixture is destroyed.
 */
#pragma once

#include "download/DownloadManager.h"
#include "download/DownloadManagerProxy.h"
#include "transfers/download/DownloadGroupFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace fv_test {

// The exported manager, as the main program drives it, against the test service.
class DownloadManagerFixture : public DownloadTestBase {
protected:
    explicit DownloadManagerFixture(TestServiceOptions options = TestServiceOptions())
        : DownloadTestBase(std::move(options))
    {
    }
    ~DownloadManagerFixture() override { m_manager.reset(); }

    // A manager over a proxy whose bucket check waits at most a second.
    void makeManager(fv_transfers::CTransferManagerProxyBase::Environment environment = {})
    {
        // This overwrites any bound the caller passed, so each manager this fixture makes waits at
        // most 1000 ms on the bucket check.
        environment.bucketCheckBound = std::chrono::milliseconds(1000);
        m_manager =
            std::make_unique<CDownloadManager>(std::make_unique<fv_transfers::CDownloadManagerProxy>(environment));
        // The fixture starts from the manager's current configuration, so only the fields set
        // below change. setConfiguration must answer 0, or the test fails.
        CTransferManagerBase::Configuration configuration = m_manager->getConfiguration();
        configuration.connectionTimeoutMs = 2000;
        configuration.sendTimeoutMs = 2000;
        configuration.receiveTimeoutMs = 2000;
        configuration.preventSleep = false;
        ASSERT_EQ(0, m_manager->setConfiguration(configuration));
    }
    // Returns the id the manager gives the group, or a negative value when it refuses the group,
    // which is why tests check ASSERT_GE(id, 0). The group downloads into the test folder, passed
    // as its URL in wide form. The info map may be null.
    int createGroup(std::shared_ptr<CDownloadManager::GroupInfoMap> info = nullptr, const std::string& bucket = kBucket,
                    const std::string& token = kToken)
    {
        std::string bucketId = bucket;
        std::string type = "DOWNLOAD";
        std::string bucketToken = token;
        std::wstring path = fv_transfers::utf8ToWide(folderUrl(m_folder));
        return m_manager->createGroup(bucketId, type, bucketToken, 0, path, info);
    }
    void queue(int groupId, std::vector<FileDownloadDetails> files) { m_manager->queueFiles(groupId, files); }
    // reached scans every recorded event rather than only the latest. A group therefore still
    // counts as completed after a later state change.
    bool completed(int groupId) const { return reached(groupId, CTransferManagerBase::GROUP_COMPLETED); }
    bool reached(int groupId, std::int32_t state) const
    {
        const auto values = m_events.groups.values();
        return std::any_of(values.begin(), values.end(),
                           [&](const auto& event) { return event.id == groupId && event.state == state; });
    }
    // Counts all group events for one id. Tests use it to check that startup reports each restored
    // group exactly once.
    std::size_t eventsOf(int groupId) const
    {
        const auto values = m_events.groups.values();
        return static_cast<std::size_t>(
            std::count_if(values.begin(), values.end(), [&](const auto& event) { return event.id == groupId; }));
    }

    // The storage GETs for one file, which tests count or inspect for their Range headers.
    std::vector<LoggedRequest> storageGets(const std::string& id)
    {
        return m_service.log().forPath(storagePathOf(id), "GET");
    }
    // Only builds keys under kBucket, so files in other buckets need their own key.
    std::string storagePathOf(const std::string& id) const
    {
        return m_service.storagePath(RestRoutes::fileKey(kBucket, id));
    }

    std::unique_ptr<CDownloadManager> m_manager;
};

} // namespace fv_test
