/*
 * Tests file watching. A CFileWatcher follows one file through a shared CDirectoriesWatcher, which
 * keeps one watch per folder and passes each notification to the callbacks of that folder;
 * efsw::FileWatcher, the layer underneath, is tested on its own. WatchedFile connects a
 * CFileWatcher to an event recorder, and most tests change real files in temporary folders and
 * then wait for the recorded events. The tests check which event each change raises, that
 * different spellings of one folder share one watch, and that the last unwatch stops the reader
 * while a later watch starts it again. They also check that callbacks may end watches without
 * deadlock, and that ending a Subscription waits for its running callback.
 */
#include "core/base/StringConversion.h"
#include "core/watch/DirectoriesWatcher.h"
#include "core/watch/FileWatcher.h"
#include "core/watch/efsw/FileWatcher.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/LogCapture.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include <Poco/Delegate.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using fv_transfers::CDirectoriesWatcher;
using fv_transfers::CFileWatcher;
using fv_transfers::dt_busy;
using fv_transfers::dt_general_error;
using fv_transfers::dt_success;
namespace files_watch = fv_transfers::files_watch;

namespace {

// The event codes are held as ints so they compare directly with the recorder's values.
const int kAdded = files_watch::FileSystemEventAdded;
const int kDeleted = files_watch::FileSystemEventDeleted;
const int kModified = files_watch::FileSystemEventModified;

// One watched file and the events it raised.
struct WatchedFile {
    // Subscribes on construction and unsubscribes in the destructor, so the recorder sees every
    // event raised while the object lives.
    explicit WatchedFile(CDirectoriesWatcher& directories) : watcher(directories)
    {
        watcher.changeEvent += Poco::delegate(this, &WatchedFile::onChange);
    }
    ~WatchedFile() { watcher.changeEvent -= Poco::delegate(this, &WatchedFile::onChange); }

    // startMonitoring takes a wide path, so the UTF-8 path is converted first.
    int start(const std::string& path) { return watcher.startMonitoring(fv_transfers::utf8ToWide(path)); }
    void onChange(files_watch::FileSystemEvent& event) { events.record(event); }
    // Waits for the recorded events one at a time until one equals event, skipping others, and
    // returns false once a wait times out. Every wait gets only what is left of the total: with
    // 5000 ms, if an unwanted first event arrives after 1200 ms, the wait for the second gets
    // about 3800 ms.
    bool sawEvent(int event, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (std::size_t n = 1;; ++n) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The clamp turns a spent budget into a last zero-length wait instead of a negative
            // one.
            if (!events.waitForCount(n, std::max<int>(0, static_cast<int>(left.count()))))
                return false;
            if (events.values()[n - 1] == event)
                return true;
        }
    }

    CFileWatcher watcher;
    fv_test::EventRecorder<int> events;
};

void appendTo(const std::string& path, const std::string& text)
{
    // Append mode adds to the end and creates the file if it is missing.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    // ASSERT inside a void helper returns only from the helper, not from the calling test.
    ASSERT_NE(nullptr, file);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Records each efsw action with its new and old names.
struct ActionListener : efsw::FileWatchListener {
    fv_test::EventRecorder<std::tuple<int, std::string, std::string>> actions;
    void handleFileAction(efsw::WatchID, const std::string&, const std::string& filename, efsw::Action action,
                          std::string oldFilename) override
    {
        actions.record(std::make_tuple(static_cast<int>(action), filename, oldFilename));
    }
};

} // namespace

TEST(FileWatcher, ReportsWhatHappensToTheWatchedFile)
{
    struct Case {
        const char* name;
        const char* watched;                         // relative to the temp dir, made before the watch
        bool exists;                                 // whether the watched file is written first
        std::function<void(fv_test::TempDir&)> step; // what happens once it is watched
        int event;
    };
    // Builds a step that renames within the temp dir and asserts that the rename succeeded.
    const auto rename = [](const char* from, const char* to) {
        return [from, to](fv_test::TempDir& dir) {
            ASSERT_EQ(0, std::rename(dir.file(from).c_str(), dir.file(to).c_str()));
        };
    };
    // Deleting the file, renaming it away, moving it out, or moving its folder away all raise a
    // deletion. Writing a new file and renaming it over the watched one raises an addition.
    const Case cases[] = {
        {"made", "a.txt", false, [](fv_test::TempDir& dir) { fv_test::writeFile(dir.file("a.txt"), "one"); }, kAdded},
        {"appended to", "a.txt", true, [](fv_test::TempDir& dir) { appendTo(dir.file("a.txt"), "two"); }, kModified},
        {"deleted", "a.txt", true, [](fv_test::TempDir& dir) { ASSERT_EQ(0, ::unlink(dir.file("a.txt").c_str())); },
         kDeleted},
        {"renamed away", "a.txt", true, rename("a.txt", "renamed.txt"), kDeleted},
        {"moved to another folder", "a.txt", true, rename("a.txt", "other/a.txt"), kDeleted},
        // Editors save by writing a new file and renaming it over the old one.
        {"renamed over", "a.txt", true,
         [](fv_test::TempDir& dir) {
             fv_test::writeFile(dir.file("a.txt.tmp"), "new");
             ASSERT_EQ(0, std::rename(dir.file("a.txt.tmp").c_str(), dir.file("a.txt").c_str()));
         },
         kAdded},
        {"folder moved away", "sub/a.txt", true, rename("sub", "moved"), kDeleted},
    };
    // Every case gets a fresh folder and fresh watchers, so events from one case cannot reach the
    // next.
    for (const Case& c : cases) {
        fv_test::TempDir dir;
        // Every case has these folders: other is a move target and sub is the folder that gets
        // moved away.
        ASSERT_EQ(0, ::mkdir(dir.file("other").c_str(), 0700));
        ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0700));
        if (c.exists)
            fv_test::writeFile(dir.file(c.watched), "a");
        // Declared before the WatchedFile so that it is destroyed after it.
        CDirectoriesWatcher directories;
        WatchedFile file(directories);
        ASSERT_EQ(dt_success, file.start(dir.file(c.watched))) << c.name;
        c.step(dir);
        EXPECT_TRUE(file.sawEvent(c.event)) << c.name;
    }
}

TEST(FileWatcher, TwoFilesInOneFolderShareOneWatchAndSeeOnlyTheirOwnEvents)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("a.txt"), "a");
    fv_test::writeFile(dir.file("b.txt"), "b");
    CDirectoriesWatcher directories;
    WatchedFile a(directories);
    WatchedFile b(directories);
    ASSERT_EQ(dt_success, a.start(dir.file("a.txt")));
    ASSERT_EQ(dt_success, b.start(dir.file("b.txt")));
    // Two files in one folder use a single folder watch.
    EXPECT_EQ(1u, directories.watchedFolderCount());

    appendTo(dir.file("b.txt"), "more");
    ASSERT_TRUE(b.sawEvent(kModified));
    // Both filters ran on the same notification before b heard of it.
    EXPECT_TRUE(a.events.values().empty());

    appendTo(dir.file("a.txt"), "more");
    ASSERT_TRUE(a.sawEvent(kModified));
}

// Two spellings of one folder share its watch; a file named by its absolute path is watched
// without a look at the working folder, which may be gone.
TEST(FileWatcher, SpellingsOfOneFolderShareItsWatchWhereverTheWorkingFolderIs)
{
    fv_test::TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0700));
    // link is a symlink to sub, a second spelling of the same folder.
    ASSERT_EQ(0, ::symlink(dir.file("sub").c_str(), dir.file("link").c_str()));
    fv_test::writeFile(dir.file("sub/a.txt"), "a");
    fv_test::writeFile(dir.file("sub/b.txt"), "b");
    fv_test::writeFile(dir.file("sub/c.txt"), "c");
    // The process works in a folder that is removed while it works there.
    char* working = ::getcwd(nullptr, 0);
    ASSERT_NE(nullptr, working);
    const std::string before(working);
    std::free(working);
    ASSERT_EQ(0, ::mkdir(dir.file("cwd").c_str(), 0700));
    ASSERT_EQ(0, ::chdir(dir.file("cwd").c_str()));
    // The process now works in a removed folder, so a lookup through the working folder would
    // fail.
    ASSERT_EQ(0, ::rmdir(dir.file("cwd").c_str()));
    CDirectoriesWatcher directories;
    WatchedFile a(directories);
    WatchedFile b(directories);
    WatchedFile c(directories);
    // The same folder in three spellings: direct, through the symlink, and with a .. detour.
    const int started[] = {a.start(dir.file("sub/a.txt")), b.start(dir.file("link/b.txt")),
                           c.start(dir.file("sub/../sub/c.txt"))};
    // The working folder is restored before any ASSERT, since a failed one returns and would leave
    // the process in a removed folder.
    ASSERT_EQ(0, ::chdir(before.c_str()));
    for (const int result : started)
        EXPECT_EQ(dt_success, result);
    // All three spellings resolve to one watch.
    EXPECT_EQ(1u, directories.watchedFolderCount());
    appendTo(dir.file("sub/b.txt"), "more");
    EXPECT_TRUE(b.sawEvent(kModified));
    appendTo(dir.file("sub/c.txt"), "more");
    EXPECT_TRUE(c.sawEvent(kModified));
}

TEST(FileWatcher, FolderDeletedAndMadeAgainIsWatchedAgain)
{
    fv_test::TempDir dir;
    ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0700));
    fv_test::writeFile(dir.file("sub/a.txt"), "a");
    CDirectoriesWatcher directories;
    WatchedFile first(directories);
    ASSERT_EQ(dt_success, first.start(dir.file("sub/a.txt")));
    ASSERT_EQ(0, ::unlink(dir.file("sub/a.txt").c_str()));
    ASSERT_EQ(0, ::rmdir(dir.file("sub").c_str()));
    // The file's deletion, then the folder's.
    ASSERT_TRUE(first.events.waitForCount(2));
    EXPECT_EQ((std::vector<int>{kDeleted, kDeleted}), first.events.values());
    // Removing the folder dropped its watch.
    EXPECT_EQ(0u, directories.watchedFolderCount());

    ASSERT_EQ(0, ::mkdir(dir.file("sub").c_str(), 0700));
    fv_test::writeFile(dir.file("sub/a.txt"), "a");
    // A new watcher on the recreated folder gets a fresh watch rather than the dead one.
    WatchedFile second(directories);
    ASSERT_EQ(dt_success, second.start(dir.file("sub/a.txt")));
    appendTo(dir.file("sub/a.txt"), "more");
    EXPECT_TRUE(second.sawEvent(kModified));
}

TEST(FileWatcher, StartTwiceKeepsTheFirstFile)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("a.txt"), "a");
    CDirectoriesWatcher directories;
    WatchedFile file(directories);
    ASSERT_EQ(dt_success, file.start(dir.file("a.txt")));
    // Starting again on the same file succeeds without changing anything.
    EXPECT_EQ(dt_success, file.start(dir.file("a.txt")));
    // A different file is refused while the first is watched.
    EXPECT_EQ(dt_busy, file.start(dir.file("b.txt")));
    fv_test::TempDir other;
    EXPECT_EQ(dt_busy, file.start(other.file("a.txt"))); // same name, another folder
    // The refused starts added no watch.
    EXPECT_EQ(1u, directories.watchedFolderCount());

    appendTo(dir.file("a.txt"), "more");
    EXPECT_TRUE(file.sawEvent(kModified));
}

TEST(FileWatcher, FailedStartLeavesTheWatcherIdle)
{
    fv_test::TempDir dir;
    CDirectoriesWatcher directories;
    WatchedFile file(directories);
    // A missing folder and an empty path both fail.
    EXPECT_EQ(dt_general_error, file.start(dir.file("missing/a.txt")));
    EXPECT_EQ(dt_general_error, file.start(""));
    // The failed starts left no file watcher behind.
    EXPECT_FALSE(directories.hasFileWatcher());

    // Not "already watching": the retry really watches.
    fv_test::writeFile(dir.file("a.txt"), "a");
    ASSERT_EQ(dt_success, file.start(dir.file("a.txt")));
    appendTo(dir.file("a.txt"), "more");
    EXPECT_TRUE(file.sawEvent(kModified));
}

TEST(FileWatcher, LastUnwatchStopsTheWatcherAndWatchingAgainWorks)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("a.txt"), "a");
    fv_test::writeFile(dir.file("b.txt"), "b");
    CDirectoriesWatcher directories;
    {
        WatchedFile a(directories);
        ASSERT_EQ(dt_success, a.start(dir.file("a.txt")));
        {
            WatchedFile b(directories);
            ASSERT_EQ(dt_success, b.start(dir.file("b.txt")));
        }
        // b's unwatch left a's watch of the shared folder in place.
        EXPECT_EQ(1u, directories.watchedFolderCount());
        appendTo(dir.file("a.txt"), "more");
        EXPECT_TRUE(a.sawEvent(kModified));
    }
    // The last unwatch dropped both the folder watch and the file watcher.
    EXPECT_EQ(0u, directories.watchedFolderCount());
    EXPECT_FALSE(directories.hasFileWatcher());

    WatchedFile again(directories);
    ASSERT_EQ(dt_success, again.start(dir.file("b.txt")));
    // Watching again creates the file watcher again.
    EXPECT_TRUE(directories.hasFileWatcher());
    appendTo(dir.file("b.txt"), "more");
    EXPECT_TRUE(again.sawEvent(kModified));
}

TEST(FileWatcher, FiltersNotificationsByNameAndFolder)
{
    struct Case {
        const char* name;
        const char* folderSuffix; // appended to the temp dir
        const char* fileName;
        bool raised;
        const char* logged;
    };
    // An empty file name reaches every watcher of the folder, since it marks lost notifications. A
    // notification for another folder is logged and dropped.
    const Case cases[] = {
        {"own file", "/", "a.txt", true, nullptr},
        {"another file", "/", "b.txt", false, nullptr},
        {"lost notifications", "/", "", true, nullptr},
        {"another folder", "/x/", "a.txt", false, "Unexpected directory received in watcher callback: "},
    };
    for (const Case& c : cases) {
        fv_test::TempDir dir;
        fv_test::LogCapture log;
        CDirectoriesWatcher directories;
        WatchedFile file(directories);
        ASSERT_EQ(dt_success, file.start(dir.file("a.txt")));
        // The notification goes straight to onWatchEvent without touching the file system, so the
        // result can be checked at once.
        files_watch::FileSystemEvent event = files_watch::FileSystemEventModified;
        // A suffix of "/" gives the watched folder with a trailing slash, which must still match;
        // "/x/" names another folder.
        file.watcher.onWatchEvent(dir.path() + c.folderSuffix, c.fileName, event);
        EXPECT_EQ(c.raised ? 1u : 0u, file.events.values().size()) << c.name;
        if (c.logged) {
            EXPECT_EQ(1, log.count(c.logged)) << c.name;
        }
    }
}

TEST(FileWatcher, UnknownActionIsLoggedAndReportedAsOther)
{
    fv_test::LogCapture log;
    // Moved has no mapping: it becomes Other and is logged once.
    EXPECT_EQ(files_watch::FileSystemEventOther, CDirectoriesWatcher::FwActionToFsEvent(efsw::Actions::Moved));
    EXPECT_EQ(1, log.count("unexpected action received: 4"));
}

TEST(FileWatcher, WatchersComeAndGoWhileFilesChange)
{
    // Unwatching the last file deletes the reader thread while it delivers: no deadlock.
    fv_test::TempDir dir;
    CDirectoriesWatcher directories;
    std::atomic<bool> stop{false};
    // Keeps four files changing, so notifications arrive while watchers are created and destroyed.
    std::thread writer([&] {
        for (int i = 0; !stop; ++i)
            fv_test::writeFile(dir.file("f" + std::to_string(i % 4) + ".txt"), std::to_string(i));
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int rounds = 0;
    // Each round creates two watchers and destroys them when the round's scope ends, so the last
    // unwatch happens many times while the reader is delivering.
    while (std::chrono::steady_clock::now() < end) {
        WatchedFile a(directories);
        WatchedFile b(directories);
        EXPECT_EQ(dt_success, a.start(dir.file("f" + std::to_string(rounds % 4) + ".txt")));
        EXPECT_EQ(dt_success, b.start(dir.file("f" + std::to_string((rounds + 1) % 4) + ".txt")));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++rounds;
    }
    stop = true;
    writer.join();
    // Once the last round ends no file watcher remains.
    EXPECT_FALSE(directories.hasFileWatcher());
    EXPECT_GT(rounds, 0);
}

TEST(EfswFileWatcher, ReportsRenamesWithBothNamesAndRefusesBadWatches)
{
    fv_test::TempDir dir;
    fv_test::TempDir outside;
    fv_test::writeFile(dir.file("file"), "x");
    ActionListener listener;
    efsw::FileWatcher watcher;
    // The watcher thread starts before any watch is added.
    watcher.watch();
    // A missing path and a regular file are both refused as not found.
    EXPECT_EQ(efsw::Errors::FileNotFound, watcher.addWatch(dir.file("missing"), &listener, false));
    EXPECT_EQ(efsw::Errors::FileNotFound, watcher.addWatch(dir.file("file"), &listener, false));
    const efsw::WatchID id = watcher.addWatch(dir.path(), &listener, false);
    ASSERT_GT(id, 0);
    // The same folder spelled with "/." is refused as a repeat.
    EXPECT_EQ(efsw::Errors::FileRepeated, watcher.addWatch(dir.path() + "/.", &listener, false));

    // Three moves: a rename inside the folder, a move out of it, and a move back in under a new
    // name.
    ASSERT_EQ(0, std::rename(dir.file("file").c_str(), dir.file("renamed").c_str()));
    ASSERT_EQ(0, std::rename(dir.file("renamed").c_str(), outside.file("gone").c_str()));
    ASSERT_EQ(0, std::rename(outside.file("gone").c_str(), dir.file("back").c_str()));
    ASSERT_TRUE(listener.actions.waitForCount(3));
    auto actions = listener.actions.values();
    // The paired form: Moved, with the new name and then the old.
    const auto moved = std::make_tuple(int(efsw::Actions::Moved), std::string("renamed"), std::string("file"));
    if (actions[0] != moved) {
        // A rename's halves are paired within a short time only: a late half makes it a deletion
        // of the old name and an addition of the new one.
        ASSERT_TRUE(listener.actions.waitForCount(4));
        actions = listener.actions.values();
        EXPECT_EQ(std::make_tuple(int(efsw::Actions::Delete), std::string("file"), std::string()), actions[0]);
        EXPECT_EQ(std::make_tuple(int(efsw::Actions::Add), std::string("renamed"), std::string()), actions[1]);
        // Dropping the Delete lines the rest up with the paired case. For example, [Delete file,
        // Add renamed, Delete renamed, Add back] becomes [Add renamed, Delete renamed, Add back],
        // so indexes 1 and 2 hold the same events in both cases.
        actions.erase(actions.begin());
    }
    // A move out of the folder looks like a deletion and a move in like an addition, with no old
    // name in either.
    EXPECT_EQ(std::make_tuple(int(efsw::Actions::Delete), std::string("renamed"), std::string()), actions[1]);
    EXPECT_EQ(std::make_tuple(int(efsw::Actions::Add), std::string("back"), std::string()), actions[2]);

    const std::size_t delivered = listener.actions.values().size();
    // After removeWatch nothing more may arrive; the 100 ms sleep gives a late action time to
    // show.
    watcher.removeWatch(id);
    fv_test::writeFile(dir.file("after"), "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delivered, listener.actions.values().size());
}

TEST(FileWatcher, SubscriberMayDestroyItsOwnAndAnotherWatcher)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("a.txt"), "a");
    fv_test::writeFile(dir.file("b.txt"), "b");
    CDirectoriesWatcher directories;
    struct Subscriber {
        std::unique_ptr<CFileWatcher> own;
        std::unique_ptr<CFileWatcher> other;
        fv_test::EventRecorder<int> done;
        // The first call destroys both watchers from inside the callback, including the one that
        // is delivering; any later call sees own empty and returns.
        void onChange(files_watch::FileSystemEvent&)
        {
            if (!own)
                return;
            own.reset();
            other.reset();
            done.record(1);
        }
    } subscriber;
    subscriber.own = std::make_unique<CFileWatcher>(directories);
    subscriber.other = std::make_unique<CFileWatcher>(directories);
    // Only own is subscribed, so the callback runs for a.txt alone.
    subscriber.own->changeEvent += Poco::delegate(&subscriber, &Subscriber::onChange);
    ASSERT_EQ(dt_success, subscriber.own->startMonitoring(fv_transfers::utf8ToWide(dir.file("a.txt"))));
    ASSERT_EQ(dt_success, subscriber.other->startMonitoring(fv_transfers::utf8ToWide(dir.file("b.txt"))));

    fv_test::Watchdog watchdog("a subscriber destroying watchers");
    appendTo(dir.file("a.txt"), "more");
    EXPECT_TRUE(subscriber.done.waitForCount(1));
    // Both watchers are gone, so no folder watch remains.
    EXPECT_EQ(0u, directories.watchedFolderCount());
    // The reader thread the callback could not delete serves the next watch.
    WatchedFile again(directories);
    ASSERT_EQ(dt_success, again.start(dir.file("b.txt")));
    appendTo(dir.file("b.txt"), "more");
    EXPECT_TRUE(again.sawEvent(kModified));
}

TEST(FileWatcher, UnwatchWhileAnotherSubscriberWaitsForTheUnwatchersLock)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("a.txt"), "a");
    fv_test::writeFile(dir.file("b.txt"), "b");
    CDirectoriesWatcher directories;
    std::mutex appLock;
    struct Subscriber {
        std::mutex* appLock;
        fv_test::EventRecorder<int> entered;
        void onChange(files_watch::FileSystemEvent&)
        {
            entered.record(1);
            // Blocks on appLock, which the test holds, so the callback stays inside delivery.
            std::lock_guard<std::mutex> lock(*appLock);
        }
    } subscriber{&appLock, {}};
    CFileWatcher a(directories);
    a.changeEvent += Poco::delegate(&subscriber, &Subscriber::onChange);
    ASSERT_EQ(dt_success, a.startMonitoring(fv_transfers::utf8ToWide(dir.file("a.txt"))));
    auto b = std::make_unique<CFileWatcher>(directories);
    ASSERT_EQ(dt_success, b->startMonitoring(fv_transfers::utf8ToWide(dir.file("b.txt"))));

    fv_test::Watchdog watchdog("unwatching under the subscriber's lock");
    {
        // The test holds the lock the callback waits for and then destroys b; b's unwatch must not
        // wait on that blocked callback.
        std::lock_guard<std::mutex> lock(appLock);
        appendTo(dir.file("a.txt"), "more");
        ASSERT_TRUE(subscriber.entered.waitForCount(1));
        b.reset();
    }
    // a's watch of the shared folder remains.
    EXPECT_EQ(1u, directories.watchedFolderCount());
    a.changeEvent -= Poco::delegate(&subscriber, &Subscriber::onChange);
}

namespace {

// Records the folder's events; the first call waits until the gate opens.
struct GatedCallback : CDirectoriesWatcher::IWatchCallback {
    // Shared by the callbacks: open, guarded by lock, releases the first call, and entered and
    // returned show how far that call got.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> entered{false};
        std::atomic<bool> returned{false};
    };
    explicit GatedCallback(Gate& gate) : gate(gate) {}
    void onWatchEvent(const std::string&, const std::string&, files_watch::FileSystemEvent) override
    {
        // Only the first call waits; every later call just counts and returns.
        if (++calls > 1)
            return;
        gate.entered = true;
        {
            std::unique_lock<std::mutex> lock(gate.lock);
            // The predicate also covers an open set before the wait began, and spurious wakeups.
            gate.opened.wait(lock, [this] { return gate.open; });
        }
        lastCall = calls.load(); // a use after free when the subscription's end did not wait
        gate.returned = true;
    }
    Gate& gate;
    std::atomic<int> calls{0};
    int lastCall = 0;
};

} // namespace

TEST(DirectoriesWatcher, EndingASubscriptionWaitsForItsRunningCallbackWithoutTimeLimit)
{
    fv_test::TempDir dir;
    fv_test::LogCapture log;
    // Noticed early, so that the test sees the unsubscriber wait beyond the notice.
    CDirectoriesWatcher directories(std::chrono::milliseconds(20));
    GatedCallback::Gate gate;
    auto callback = std::make_unique<GatedCallback>(gate);
    CDirectoriesWatcher::Subscription subscription;
    ASSERT_EQ(dt_success, directories.watchDirectory(dir.path(), *callback, subscription));
    ASSERT_TRUE(subscription);
    // Another folder keeps the reader thread, so nothing but the wait holds the owner back.
    fv_test::TempDir otherDir;
    GatedCallback other(gate);
    CDirectoriesWatcher::Subscription otherSubscription;
    ASSERT_EQ(dt_success, directories.watchDirectory(otherDir.path(), other, otherSubscription));
    // Writing in dir raises the gated callback, which blocks.
    fv_test::writeFile(dir.file("a.txt"), "a");
    ASSERT_TRUE(fv_test::waitUntil([&] { return gate.entered.load(); }));

    std::atomic<bool> ended{false};
    bool returnedBeforeEnd = false;
    // Ends the subscription on its own thread, since reset is expected to block until the callback
    // returns.
    std::thread owner([&] {
        subscription.reset();
        // Read as soon as reset returns: true only if reset waited for the callback.
        returnedBeforeEnd = gate.returned;
        callback.reset(); // what a subscriber does once unsubscribed
        ended = true;
    });
    // The gate opens once the owner has waited past the notice, or once it gave up waiting.
    ASSERT_TRUE(fv_test::waitUntil([&] { return ended || log.count("still running") > 0; }, 30000));
    {
        std::lock_guard<std::mutex> lock(gate.lock);
        // Set under the lock so the waiting callback cannot miss it.
        gate.open = true;
    }
    gate.opened.notify_all();
    owner.join();
    EXPECT_TRUE(returnedBeforeEnd);
    EXPECT_FALSE(subscription);
    // The other folder's watch is still in place.
    EXPECT_EQ(1u, directories.watchedFolderCount());
}

TEST(DirectoriesWatcher, FailedWatchGivesAnErrorAndAnEmptySubscription)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("file"), "x");
    CDirectoriesWatcher directories;
    GatedCallback::Gate gate;
    GatedCallback callback(gate);
    for (const std::string& folder : {dir.file("missing"), dir.file("file")}) {
        CDirectoriesWatcher::Subscription subscription;
        // Both a missing folder and a regular file give a local file error.
        EXPECT_EQ(fv_transfers::dt_local_file_error, directories.watchDirectory(folder, callback, subscription))
            << folder;
        EXPECT_FALSE(subscription) << folder;
    }
    EXPECT_FALSE(directories.hasFileWatcher());
}

TEST(DirectoriesWatcher, MovedSubscriptionEndsOnce)
{
    fv_test::TempDir dir;
    CDirectoriesWatcher directories;
    GatedCallback::Gate gate;
    GatedCallback callback(gate);
    CDirectoriesWatcher::Subscription first;
    ASSERT_EQ(dt_success, directories.watchDirectory(dir.path(), callback, first));
    // The move leaves first empty, so resetting it ends nothing.
    CDirectoriesWatcher::Subscription second = std::move(first);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    first.reset();
    EXPECT_EQ(1u, directories.watchedFolderCount());
    CDirectoriesWatcher::Subscription third;
    ASSERT_EQ(dt_success, directories.watchDirectory(dir.path(), callback, third));
    second = std::move(third); // ends the one it held
    EXPECT_EQ(1u, directories.watchedFolderCount());
    // Ending the last subscription removes the watch and the file watcher.
    second.reset();
    EXPECT_EQ(0u, directories.watchedFolderCount());
    EXPECT_FALSE(directories.hasFileWatcher());
}
