// fv-bench-transfer: downloads or uploads files of one bucket with the exported download or upload
// manager, the way the application does (a group, its files queued, the engine started), and
// reports the time.
//
//   fv-bench-transfer download --rest URL --bucket B --token T --out DIR
//                      (--file ID [--size BYTES] [--md5 HEX] | --file-list FILE)
//                      [--channels N] [--part-size BYTES] [--throttle BPS] [--ca FILE] [--samples FILE]
//                      [--app-folder DIR] [--timeout SECONDS] [--trace]
//   fv-bench-transfer upload --rest URL --bucket B --token T (--file PATH --uid ID | --file-list FILE)
//                      [--channels N] [--part-size BYTES] [--throttle BPS] [--ca FILE] [--samples FILE]
//                      [--app-folder DIR] [--timeout SECONDS] [--trace]
//   fv-bench-transfer resume [--upload] --rest URL --app-folder DIR [--ca FILE] [--timeout SECONDS] [--trace]
//   fv-bench-transfer idle [--upload]
//   fv-bench-transfer queue-quit [--upload] --files N --app-folder DIR [--source FILE] [--rest URL]
//   fv-bench-transfer queue-check [--upload] --files N --app-folder DIR [--source FILE] [--rest URL]
//   fv-bench-transfer queue-waits [--upload] --files N [--source FILE] [--rest URL] [--app-folder DIR]
//
// download: a fresh temporary app folder (or --app-folder, kept), the library configured and
// started, one group of the bucket downloading into DIR: one file, or every "ID SIZE [MD5]" line
// of the list. --channels sets the manager's concurrent transfers, --part-size the size it
// divides a file into when no manifest or plain MD5 divides it, --throttle its limit for all
// channels together. Waits for the group to complete, then shuts the manager down and ends the
// library. --samples writes "sample seconds=S bytes=B" lines: the bytes the group's events
// reported over about each second, from startup to completion.
// upload: the same with the upload manager: one group of the bucket with one local file (its uid
// the one the service gave it), or every "UID PATH" line of the list, queued and the queue marked;
// --part-size is the manager's minimum multipart size, which is also the size of its parts.
// resume: starts on an app folder a killed download (with --upload: upload) left behind and waits
// for its restored group; prints, in CLOCK_REALTIME ms, when the first byte beyond the restored
// ones was reported.
// idle: starts the library and builds the download (--upload: upload) manager, then ends: the
// memory baseline.
// queue-quit: the engine started, one group, N files queued in one queueFiles call (downloads of
// 1 KiB each; uploads all of --source), then at once the manager's shutdown and the library's
// end; prints the milliseconds of each step. queue-check: starts on the folder queue-quit left
// and checks that the restored group has every file (its bytes total) and is not ERRORED.
// queue-waits: the engine started, one group; a second thread calls getGroupState in a tight
// loop while this one queues N files in one call and then cancels the group; prints the longest
// call and the number of calls during each. Without --rest these modes point the library at a
// loopback port that takes connections and never answers, so no file transfers meanwhile.
//
// Prints one key=value line on stdout. Exit status: 0 completed, 1 the group errored (queue-check:
// a file is missing or the group errored), 2 usage, 3 the library did not start or refused the
// set-up, 4 time-out.

#include "support/programs/DownloadManagerHost.h"
#include "support/programs/UploadManagerHost.h"

#include "download/DownloadManager.h"
#include "upload/UploadManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using fv_transfers::CDownloadManager;
using fv_transfers::CTransferManagerBase;
using fv_transfers::CUploadManager;
using Clock = std::chrono::steady_clock;

// A file of the group: a download's id, size and MD5, or an upload's uid and local path.
struct FileEntry {
    std::string id;
    std::uint64_t size = 0;
    std::string md5;
    std::string path;
};

struct Options {
    std::string command;
    std::string rest;
    std::string bucket;
    std::string token;
    std::string out;
    std::vector<FileEntry> files;
    std::uint32_t channels = 3;
    std::uint64_t partSize = 0; // 0: the manager's default
    std::uint64_t throttle = 0;
    std::string ca;
    std::string samples;
    std::string appFolder; // empty: a temporary one
    std::chrono::seconds timeout{600};
    bool trace = false;
    bool upload = false;   // resume, idle and the queue modes: the upload manager
    std::size_t count = 0; // the queue modes' files
    std::string source;    // the queue modes' upload: the local file every file is
};

bool isQueueMode(const std::string& command)
{
    return command == "queue-quit" || command == "queue-check" || command == "queue-waits";
}

int usage()
{
    std::cerr << "usage: fv-bench-transfer download --rest URL --bucket B --token T --out DIR\n"
                 "                          (--file ID [--size BYTES] [--md5 HEX] | --file-list FILE)\n"
                 "                          [--channels N] [--part-size BYTES] [--throttle BPS] [--ca FILE]\n"
                 "                          [--samples FILE] [--app-folder DIR] [--timeout SECONDS] [--trace]\n"
                 "       fv-bench-transfer upload --rest URL --bucket B --token T\n"
                 "                          (--file PATH --uid ID | --file-list FILE)\n"
                 "                          [--channels N] [--part-size BYTES] [--throttle BPS] [--ca FILE]\n"
                 "                          [--samples FILE] [--app-folder DIR] [--timeout SECONDS] [--trace]\n"
                 "       fv-bench-transfer resume [--upload] --rest URL --app-folder DIR [--ca FILE] "
                 "[--timeout SECONDS] [--trace]\n"
                 "       fv-bench-transfer idle [--upload]\n"
                 "       fv-bench-transfer (queue-quit|queue-check) [--upload] --files N --app-folder DIR\n"
                 "                          [--source FILE] [--rest URL]\n"
                 "       fv-bench-transfer queue-waits [--upload] --files N [--source FILE] [--rest URL]\n"
                 "                          [--app-folder DIR]\n";
    return 2;
}

template <typename Number> bool parseNumber(const std::string& text, Number& value)
{
    try {
        size_t used = 0;
        const unsigned long long parsed = std::stoull(text, &used);
        if (used != text.size() || text[0] == '-')
            return false;
        value = static_cast<Number>(parsed);
        return static_cast<unsigned long long>(value) == parsed;
    } catch (const std::exception&) {
        return false;
    }
}

// A download's list: "ID SIZE [MD5]" lines.
bool readFileList(const std::string& path, std::vector<FileEntry>& files)
{
    std::ifstream list(path);
    std::string line;
    while (list && std::getline(list, line)) {
        std::istringstream fields(line);
        FileEntry entry;
        std::string size;
        if (!(fields >> entry.id))
            continue;
        if (!(fields >> size) || !parseNumber(size, entry.size))
            return false;
        fields >> entry.md5;
        files.push_back(entry);
    }
    return !files.empty();
}

// An upload's list: "UID PATH" lines, the path to the end of the line.
bool readUploadList(const std::string& path, std::vector<FileEntry>& files)
{
    std::ifstream list(path);
    std::string line;
    while (list && std::getline(list, line)) {
        std::istringstream fields(line);
        FileEntry entry;
        if (!(fields >> entry.id))
            continue;
        std::getline(fields >> std::ws, entry.path);
        if (entry.path.empty())
            return false;
        files.push_back(entry);
    }
    return !files.empty();
}

// The local files of an upload with their sizes; false when one cannot be read.
bool sizeUploads(std::vector<FileEntry>& files)
{
    for (FileEntry& entry : files) {
        std::error_code error;
        entry.size = std::filesystem::file_size(entry.path, error);
        if (error) {
            std::cerr << "fv-bench-transfer: " << entry.path << ": " << error.message() << "\n";
            return false;
        }
    }
    return true;
}

// The upload command's files: --file with its --uid, or the list; each sized on the way.
std::optional<Options> withUploads(Options options, const FileEntry& single, const std::string& fileList)
{
    if (options.bucket.empty() || options.token.empty() || single.path.empty() == fileList.empty())
        return std::nullopt;
    if (!single.path.empty()) {
        if (single.id.empty())
            return std::nullopt;
        options.files.push_back(single);
    } else if (!readUploadList(fileList, options.files)) {
        std::cerr << "fv-bench-transfer: " << fileList << " has no usable \"UID PATH\" lines\n";
        return std::nullopt;
    }
    return sizeUploads(options.files) ? std::optional<Options>(options) : std::nullopt;
}

// The queue modes' files: N downloads of kQueuedFileBytes, or N uploads all of the one --source
// file (the library reads each file's size; it takes one path under many uids).
constexpr std::uint64_t kQueuedFileBytes = 1024;

std::optional<Options> withQueuedFiles(Options options)
{
    if (options.count == 0 || options.upload == options.source.empty())
        return std::nullopt;
    if (options.command != "queue-waits" && options.appFolder.empty())
        return std::nullopt;
    std::uint64_t size = kQueuedFileBytes;
    if (options.upload) {
        std::error_code error;
        size = std::filesystem::file_size(options.source, error);
        if (error) {
            std::cerr << "fv-bench-transfer: " << options.source << ": " << error.message() << "\n";
            return std::nullopt;
        }
    }
    options.files.reserve(options.count);
    for (std::size_t i = 0; i < options.count; ++i) {
        FileEntry entry;
        entry.id = (options.upload ? "up-" : "dl-") + std::to_string(i);
        entry.size = size;
        entry.path = options.source;
        options.files.push_back(std::move(entry));
    }
    options.bucket = "B1";
    options.token = "T1";
    return options;
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    Options options;
    options.command = argv[1];
    FileEntry single;
    std::string file; // an upload's local path, a download's id
    std::string fileList;
    for (int i = 2; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--trace" || name == "--upload") {
            (name == "--trace" ? options.trace : options.upload) = true;
            continue;
        }
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        std::uint64_t seconds = 0;
        bool ok = true;
        if (name == "--rest")
            options.rest = value;
        else if (name == "--bucket")
            options.bucket = value;
        else if (name == "--token")
            options.token = value;
        else if (name == "--out")
            options.out = value;
        else if (name == "--file")
            file = value;
        else if (name == "--uid")
            single.id = value;
        else if (name == "--size")
            ok = parseNumber(value, single.size);
        else if (name == "--md5")
            single.md5 = value;
        else if (name == "--file-list")
            fileList = value;
        else if (name == "--channels")
            ok = parseNumber(value, options.channels) && options.channels > 0;
        else if (name == "--part-size")
            ok = parseNumber(value, options.partSize);
        else if (name == "--throttle")
            ok = parseNumber(value, options.throttle);
        else if (name == "--ca")
            options.ca = value;
        else if (name == "--samples")
            options.samples = value;
        else if (name == "--app-folder")
            options.appFolder = value;
        else if (name == "--files")
            ok = parseNumber(value, options.count) && options.count > 0;
        else if (name == "--source")
            options.source = value;
        else if (name == "--timeout") {
            ok = parseNumber(value, seconds) && seconds > 0;
            options.timeout = std::chrono::seconds(seconds);
        } else
            ok = false;
        if (!ok)
            return std::nullopt;
    }
    if (options.upload && options.command != "idle" && options.command != "resume" && !isQueueMode(options.command))
        return std::nullopt;
    if (options.command == "idle")
        return options;
    if (isQueueMode(options.command))
        return withQueuedFiles(options);
    if (options.rest.empty())
        return std::nullopt;
    if (options.command == "resume")
        return options.appFolder.empty() ? std::nullopt : std::optional<Options>(options);
    if (options.command == "upload") {
        single.path = file;
        return withUploads(options, single, fileList);
    }
    if (options.command != "download" || options.bucket.empty() || options.token.empty() || options.out.empty())
        return std::nullopt;
    single.id = file;
    if (file.empty() == fileList.empty())
        return std::nullopt;
    if (!file.empty())
        options.files.push_back(single);
    else if (!readFileList(fileList, options.files)) {
        std::cerr << "fv-bench-transfer: " << fileList << " has no usable \"ID SIZE [MD5]\" lines\n";
        return std::nullopt;
    }
    return options;
}

// The app folder: a fresh temporary one, removed at the end, or the one given, kept.
class AppFolder {
public:
    explicit AppFolder(const std::string& given) : m_path(given)
    {
        if (!m_path.empty())
            return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fv-bench-transfer.XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary app folder");
        m_path = pattern;
        m_owned = true;
    }
    ~AppFolder()
    {
        std::error_code ignored;
        if (m_owned)
            std::filesystem::remove_all(m_path, ignored);
    }
    AppFolder(const AppFolder&) = delete;
    AppFolder& operator=(const AppFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_owned = false;
};

// Keeps a group's progress as it was reported, and wakes the waiter when a group completes or
// errors; the part of a manager's receiver both managers share.
class GroupProgress {
public:
    enum class End { none, completed, errored };

    struct Progress {
        Clock::time_point at;
        std::uint64_t bytes = 0;
    };

    void record(const CTransferManagerBase::GroupState& state)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (state.cancelled)
            return;
        const End before = m_end;
        if (m_progress.empty() || m_progress.back().bytes != state.bytesTransferred)
            m_progress.push_back({now, state.bytesTransferred});
        if (m_baselineAwaited && state.bytesTransferred > 0) {
            m_baselineAwaited = false;
            m_baseline = state.bytesTransferred;
        } else if (state.bytesTransferred > m_baseline && !m_firstNewByte)
            m_firstNewByte = std::chrono::system_clock::now();
        if (state.state == CTransferManagerBase::GROUP_COMPLETED)
            m_end = End::completed;
        else if (state.state == CTransferManagerBase::GROUP_ERRORED && m_end == End::none) {
            m_end = End::errored;
            m_errorCode = state.errorCode;
        }
        // The waiter waits for the end alone: waking it for every report cost the measured
        // process a wake-up and a lock round trip per file.
        if (m_end != before)
            m_changed.notify_all();
    }

    // What was on disk (or stored) before the engine started; only bytes beyond it count as new.
    // With `fromFirstReport` the first report of any bytes gives it instead: a restored upload
    // counts its sent parts only once its file starts, before a channel sends.
    void startFrom(Clock::time_point at, std::uint64_t baseline, bool fromFirstReport)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.assign(1, {at, baseline});
        m_baseline = baseline;
        m_baselineAwaited = fromFirstReport;
    }

    std::uint64_t baseline() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_baseline;
    }

    End waitForEnd(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_until(lock, deadline, [this] { return m_end != End::none; });
        return m_end;
    }

    int errorCode() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errorCode;
    }

    std::optional<std::chrono::system_clock::time_point> firstNewByte() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstNewByte;
    }

    std::vector<Progress> progress() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Progress> m_progress; // from startFrom on, one entry per change of the byte count
    std::uint64_t m_baseline = 0;
    bool m_baselineAwaited = false;
    std::optional<std::chrono::system_clock::time_point> m_firstNewByte;
    End m_end = End::none;
    int m_errorCode = 0;
};

// The receiver of one manager's events.
template <typename Manager> class GroupWatcher : public Manager::ICallback, public GroupProgress {
public:
    void onGroupStateChanged(const typename Manager::GroupState& state) override { record(state); }
    void onFileStateChanged(const CTransferManagerBase::FileState&) override {}
};

// One line per second of the transfer: the last progress reported by each whole second after the
// start, against the one before it, so every span is measured between two reports.
void writeSamples(const std::string& path, const std::vector<GroupProgress::Progress>& progress)
{
    std::ofstream samples(path);
    if (progress.empty())
        return;
    const Clock::time_point start = progress.front().at;
    size_t previous = 0;
    for (int second = 1; previous + 1 < progress.size(); ++second) {
        const Clock::time_point boundary = start + std::chrono::seconds(second);
        size_t chosen = previous;
        while (chosen + 1 < progress.size() && progress[chosen + 1].at <= boundary)
            ++chosen;
        if (progress.back().at <= boundary)
            chosen = progress.size() - 1;
        if (chosen == previous)
            continue;
        const std::chrono::duration<double> span = progress[chosen].at - progress[previous].at;
        samples << "sample seconds=" << std::fixed << std::setprecision(3) << span.count()
                << " bytes=" << progress[chosen].bytes - progress[previous].bytes << "\n";
        previous = chosen;
    }
}

std::uint64_t nowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

template <typename Manager> bool configure(Manager& manager, const Options& options)
{
    auto configuration = manager.getConfiguration();
    configuration.maxConcurrentTransfers = options.channels;
    if (options.partSize != 0)
        configuration.minMultipartSize = options.partSize;
    configuration.throttleBytesPerSecond = options.throttle;
    configuration.preventSleep = false;
    return manager.setConfiguration(configuration) == 0;
}

// Creates the group of the bucket, a download's into the --out folder; its id, or -1.
int createGroup(CDownloadManager& manager, const Options& options)
{
    std::error_code error;
    std::filesystem::create_directories(options.out, error);
    std::string bucket = options.bucket;
    std::string type = "DOWNLOAD";
    std::string token = options.token;
    std::wstring folder = fv_test::toWide("file://" + std::filesystem::absolute(options.out).string());
    std::shared_ptr<CDownloadManager::GroupInfoMap> info;
    return manager.createGroup(bucket, type, token, 0, folder, info);
}

int createGroup(CUploadManager& manager, const Options& options)
{
    std::string bucket = options.bucket;
    std::string type = "UPLOAD";
    std::string token = options.token;
    return manager.createGroup(bucket, type, token, 0);
}

// The files as queueFiles takes them.
std::vector<CDownloadManager::FileDownloadDetails> describe(CDownloadManager&, const Options& options)
{
    std::vector<CDownloadManager::FileDownloadDetails> files;
    files.reserve(options.files.size());
    const std::uint64_t modified = nowMs();
    for (const FileEntry& entry : options.files) {
        CDownloadManager::FileDownloadDetails file;
        file.id = entry.id;
        file.path = fv_test::toWide(entry.id);
        file.size = entry.size;
        file.modified = modified;
        file.md5Digest = entry.md5;
        files.push_back(std::move(file));
    }
    return files;
}

std::vector<CUploadManager::FileDesc> describe(CUploadManager&, const Options& options)
{
    std::vector<CUploadManager::FileDesc> files;
    files.reserve(options.files.size());
    for (const FileEntry& entry : options.files) {
        const std::string path = std::filesystem::absolute(entry.path).string();
        files.push_back(CUploadManager::FileDesc{entry.id, fv_test::toWide("file://" + path)});
    }
    return files;
}

// An upload group is marked once the user's selection is complete, as the application does.
void markQueued(CDownloadManager&, int) {}

void markQueued(CUploadManager& manager, int group)
{
    manager.markQueue(group);
}

// Creates the group, queues the files and marks the queue; the group's id, or -1.
template <typename Manager> int queueGroup(Manager& manager, const Options& options)
{
    const int group = createGroup(manager, options);
    if (group < 0)
        return -1;
    auto files = describe(manager, options);
    manager.queueFiles(group, files);
    markQueued(manager, group);
    return group;
}

// Every group the manager holds, those restored from the app folder first.
std::vector<CDownloadManager::GroupState> groupStates(CDownloadManager& manager)
{
    std::vector<CDownloadManager::GroupState> states;
    manager.fetchGroupsStates(states);
    return states;
}

std::vector<CUploadManager::GroupState> groupStates(CUploadManager& manager)
{
    std::vector<CUploadManager::GroupState> states;
    manager.fetchGroupsInfo(states);
    return states;
}

// The bytes of every download group restored from the app folder.
std::uint64_t restoredBytes(CDownloadManager& manager)
{
    std::uint64_t bytes = 0;
    for (const auto& state : groupStates(manager))
        bytes += state.bytesTransferred;
    return bytes;
}

// A restored upload reports its sent parts only once its file starts: the first report is its
// baseline (GroupProgress::startFrom), nothing before.
std::uint64_t restoredBytes(CUploadManager&)
{
    return 0;
}

template <typename Manager> bool configured(Manager& manager, const Options& options)
{
    if (configure(manager, options))
        return true;
    std::cerr << "fv-bench-transfer: the manager refused the configuration\n";
    return false;
}

int refusedGroup()
{
    std::cerr << "fv-bench-transfer: the manager refused the group\n";
    return 3;
}

// Sets the manager up for the command, runs its engine until the group ends and prints the line.
template <typename Manager> int transfer(Manager& manager, GroupProgress& watcher, const Options& options)
{
    if (options.command == "idle")
        return 0;
    if (!configured(manager, options))
        return 3;
    std::uint64_t total = 0;
    if (options.command != "resume") {
        if (queueGroup(manager, options) < 0)
            return refusedGroup();
        for (const FileEntry& entry : options.files)
            total += entry.size;
    }
    const Clock::time_point start = Clock::now();
    watcher.startFrom(start, restoredBytes(manager), options.command == "resume" && options.upload);
    manager.startup();
    const GroupProgress::End end = watcher.waitForEnd(start + options.timeout);
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    manager.shutdown();
    if (!options.samples.empty())
        writeSamples(options.samples, watcher.progress());

    if (end == GroupProgress::End::none) {
        std::cerr << "fv-bench-transfer: no end after " << options.timeout.count() << " s\n";
        return 4;
    }
    if (end == GroupProgress::End::errored) {
        std::cerr << "fv-bench-transfer: the group errored (error " << watcher.errorCode() << ")\n";
        return 1;
    }
    std::cout << "files=" << options.files.size() << " bytes=" << total << " seconds=" << std::fixed
              << std::setprecision(3) << elapsed.count();
    if (options.command == "resume") {
        const auto first = watcher.firstNewByte();
        std::cout << " restored=" << watcher.baseline() << " first-new-byte-ms="
                  << (first ? std::chrono::duration_cast<std::chrono::milliseconds>(first->time_since_epoch()).count()
                            : 0);
    }
    std::cout << std::endl;
    return 0;
}

// A REST endpoint on loopback that takes connections and never answers: the engine's calls wait
// on it (until their time-outs, 10 s and more), so queued files stay queued and none transfers
// while the queue is measured. The kernel completes the connections; nothing accepts them.
class SilentService {
public:
    SilentService() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (m_socket < 0)
            throw std::runtime_error("cannot open the silent service's socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        sockaddr* named = reinterpret_cast<sockaddr*>(&address);
        if (::bind(m_socket, named, length) != 0 || ::listen(m_socket, 1024) != 0 ||
            ::getsockname(m_socket, named, &length) != 0) {
            ::close(m_socket);
            throw std::runtime_error("cannot listen on loopback for the silent service");
        }
        m_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    }
    ~SilentService() { ::close(m_socket); }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    const std::string& url() const { return m_url; }

private:
    const int m_socket;
    std::string m_url;
};

double milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

// Waits, a millisecond at a time, until `done` holds or the deadline passes; whether it held.
template <typename Predicate> bool waitUntil(Predicate done, Clock::time_point deadline)
{
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Configures the manager and starts its engine, as the program does at its start, then creates
// the group; its id, or -1 (said on stderr).
template <typename Manager> int startedGroup(Manager& manager, const Options& options)
{
    if (!configured(manager, options))
        return -1;
    manager.startup();
    const int group = createGroup(manager, options);
    if (group < 0)
        refusedGroup();
    return group;
}

// The engine started, one group and its files queued in one call, then at once the manager's
// shutdown (the program's quit) and the library's end; each step timed from the queueFiles call.
template <typename Host, typename Manager>
int queueThenQuit(const Options& options, const fv_test::HostOptions& hostOptions)
{
    GroupWatcher<Manager> watcher;
    std::optional<Host> host;
    host.emplace(hostOptions, &watcher);
    Manager& manager = host->manager();
    const int group = startedGroup(manager, options);
    if (group < 0)
        return 3;
    auto files = describe(manager, options);
    const Clock::time_point start = Clock::now();
    manager.queueFiles(group, files);
    const Clock::time_point queued = Clock::now();
    manager.shutdown();
    const Clock::time_point stopped = Clock::now();
    host.reset();
    const Clock::time_point ended = Clock::now();
    std::cout << "files=" << files.size() << std::fixed << std::setprecision(1)
              << " queue-ms=" << milliseconds(queued - start) << " shutdown-ms=" << milliseconds(stopped - queued)
              << " end-ms=" << milliseconds(ended - stopped) << " total-ms=" << milliseconds(ended - start)
              << std::endl;
    return 0;
}

// What the library restored from the folder queue-quit left: one group with every file (its
// bytes total counts them) that has not errored.
template <typename Manager> int checkQueued(Manager& manager, const Options& options, Clock::duration restore)
{
    const auto states = groupStates(manager);
    const std::uint64_t fileBytes = options.files.front().size;
    const std::uint64_t expected = options.count * fileBytes;
    const bool whole = states.size() == 1 && states.front().bytesTotal == expected &&
                       states.front().state != CTransferManagerBase::GROUP_ERRORED;
    std::cout << "groups=" << states.size();
    if (!states.empty())
        std::cout << " state=" << states.front().state << " error=" << states.front().errorCode
                  << " files=" << states.front().bytesTotal / fileBytes;
    std::cout << " expected=" << options.count << std::fixed << std::setprecision(1)
              << " restore-ms=" << milliseconds(restore) << " stored=" << (whole ? "all" : "missing") << std::endl;
    return whole ? 0 : 1;
}

// Calls getGroupState in a tight loop on a thread of its own, as a view refreshing at its fastest
// would, timing each call; keeps the longest call and the number of calls of each phase the
// caller's thread is in.
template <typename Manager> class GroupStatePoller {
public:
    enum Phase { before, queueing, cancelling, after, phases };
    struct Figures {
        Clock::duration longest{};
        Clock::time_point longestStart; // when the longest call was made
        std::uint64_t calls = 0;
    };

    GroupStatePoller(Manager& manager, int group) : m_manager(manager), m_group(group), m_thread([this] { run(); }) {}
    ~GroupStatePoller() { stop(); }
    GroupStatePoller(const GroupStatePoller&) = delete;
    GroupStatePoller& operator=(const GroupStatePoller&) = delete;

    // The calls that start from now on count for `phase`.
    void enter(Phase phase) { m_phase.store(phase); }
    // The manager no longer knows the group, or it reads cancelled (a download manager keeps its
    // cancelled groups).
    bool gone() const { return m_gone.load(); }
    std::uint64_t bytesTotal() const { return m_bytesTotal.load(); }

    // Joins the thread; the figures are final then.
    void stop()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    Figures figures(Phase phase) const { return m_figures[phase]; }

private:
    void run()
    {
        typename Manager::GroupState state;
        while (!m_stop.load()) {
            const Phase phase = m_phase.load();
            const Clock::time_point start = Clock::now();
            const bool found = m_manager.getGroupState(m_group, state) == fv_transfers::dt_success;
            const Clock::duration took = Clock::now() - start;
            Figures& figures = m_figures[phase];
            if (took > figures.longest) {
                figures.longest = took;
                figures.longestStart = start;
            }
            ++figures.calls;
            if (found)
                m_bytesTotal.store(state.bytesTotal);
            m_gone.store(!found || state.cancelled);
        }
    }

    Manager& m_manager;
    const int m_group;
    std::atomic<Phase> m_phase{before};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_gone{false};
    std::atomic<std::uint64_t> m_bytesTotal{0};
    std::array<Figures, phases> m_figures{}; // the thread's own until it is joined
    std::thread m_thread;                    // last: it starts once the members above are made
};

// The engine started, one group; while a second thread polls its state, this one queues the files
// in one call and waits until the group holds them all, then cancels the group and waits until
// it reads cancelled or is gone; each phase lasts half a second more.
template <typename Manager> int queueWaits(Manager& manager, const Options& options)
{
    using Poller = GroupStatePoller<Manager>;
    // The engine's work after the call returns and the group reads so counts for the phase too.
    constexpr std::chrono::milliseconds settle(500);
    const int group = startedGroup(manager, options);
    if (group < 0)
        return 3;
    auto files = describe(manager, options);
    const std::uint64_t expected = options.count * options.files.front().size;
    Poller poller(manager, group);

    poller.enter(Poller::queueing);
    const Clock::time_point queueStart = Clock::now();
    manager.queueFiles(group, files);
    const Clock::time_point queueReturned = Clock::now();
    const bool added = waitUntil([&] { return poller.bytesTotal() == expected; }, queueStart + options.timeout);
    const Clock::time_point queueDone = Clock::now();
    std::this_thread::sleep_for(settle);

    poller.enter(Poller::cancelling);
    const Clock::time_point cancelStart = Clock::now();
    manager.cancelGroup(group);
    const Clock::time_point cancelReturned = Clock::now();
    const bool gone = waitUntil([&] { return poller.gone(); }, cancelStart + options.timeout);
    const Clock::time_point cancelDone = Clock::now();
    std::this_thread::sleep_for(settle);
    poller.enter(Poller::after);
    poller.stop();

    const typename Poller::Figures queue = poller.figures(Poller::queueing);
    const typename Poller::Figures cancel = poller.figures(Poller::cancelling);
    std::cout << "files=" << files.size() << std::fixed << std::setprecision(3)
              << " queue-longest-ms=" << milliseconds(queue.longest)
              << " queue-longest-at-ms=" << milliseconds(queue.longestStart - queueStart)
              << " queue-calls=" << queue.calls << " queue-call-ms=" << milliseconds(queueReturned - queueStart)
              << " queue-added-ms=" << milliseconds(queueDone - queueStart)
              << " cancel-longest-ms=" << milliseconds(cancel.longest)
              << " cancel-longest-at-ms=" << milliseconds(cancel.longestStart - cancelStart)
              << " cancel-calls=" << cancel.calls << " cancel-call-ms=" << milliseconds(cancelReturned - cancelStart)
              << " cancel-gone-ms=" << milliseconds(cancelDone - cancelStart) << std::endl;
    if (!added || !gone) {
        std::cerr << "fv-bench-transfer: " << (added ? "the cancelled group stayed" : "the files were not all added")
                  << " after " << options.timeout.count() << " s\n";
        return 4;
    }
    return 0;
}

// The library started for the command's manager, which the host builds and ends.
template <typename Host, typename Manager> int hosted(const Options& options, const fv_test::HostOptions& hostOptions)
{
    if (options.command == "queue-quit")
        return queueThenQuit<Host, Manager>(options, hostOptions);
    GroupWatcher<Manager> watcher;
    const Clock::time_point start = Clock::now();
    Host host(hostOptions, &watcher);
    if (options.command == "queue-check")
        return checkQueued(host.manager(), options, Clock::now() - start);
    if (options.command == "queue-waits")
        return queueWaits(host.manager(), options);
    return transfer(host.manager(), watcher, options);
}

int run(Options options)
{
    AppFolder app(options.appFolder);
    std::optional<SilentService> silent;
    if (isQueueMode(options.command)) {
        if (options.rest.empty()) {
            silent.emplace();
            options.rest = silent->url();
        }
        if (options.out.empty())
            options.out = app.path() + "/downloads";
    }
    fv_test::HostOptions hostOptions;
    hostOptions.appFolder = app.path();
    hostOptions.restUrl = options.rest;
    hostOptions.caFile = options.ca;
    hostOptions.trace = options.trace;
    if (options.upload || options.command == "upload")
        return hosted<fv_test::UploadManagerHost, CUploadManager>(options, hostOptions);
    return hosted<fv_test::DownloadManagerHost, CDownloadManager>(options, hostOptions);
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options)
        return usage();
    try {
        return run(*options);
    } catch (const std::runtime_error& error) {
        std::cerr << "fv-bench-transfer: " << error.what() << "\n";
        return 3;
    }
}
