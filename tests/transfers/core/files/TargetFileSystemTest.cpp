/*
 * Checks temp-file naming and the target file system. newTempPathFor puts "<final
 * name>.<8-character tag>.dl" in the final file's folder. The tags must be unique across threads
 * and forked processes, and over-long names are cut to 255 bytes at a UTF-8 boundary. Further
 * cases cover exclusive temp creation, preallocation, atomic rename, status and modification time,
 * and folder creation. nameOf and isUtf8 help check the names produced.
 */
#include "core/files/LocalFile.h"
#include "core/files/TargetFileSystem.h"
#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace fv_transfers;
using fv_test::TempDir;

namespace {

std::string nameOf(const std::string& path)
{
    // Text after the last '/'; with no '/', rfind gives npos, +1 wraps to 0, and the whole string
    // is returned.
    return path.substr(path.rfind('/') + 1);
}

// Whether `text` is valid UTF-8 (no cut sequence).
bool isUtf8(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4. A stray continuation byte or any other lead gives 0.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Also rejects a sequence cut off by the end of the text.
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

} // namespace

TEST(TargetFileSystem, TempNamesAreUnguessableNewFilesBesideTheFinalOne)
{
    TempDir dir;
    auto fs = createTargetFileSystem();
    const std::string finalPath = dir.file("x.bin");
    // A user's file with the old predictable name is never taken over.
    fv_test::writeFile(dir.file("x.bin.dl"), "mine");
    // umask can only be read by setting it, so it is set and then restored at once. With a mask of
    // 022, the expected mode is 0644.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string temp = newTempPathFor(finalPath);
        const auto file = createLocalFile();
        ASSERT_EQ(0, fs->createTempFile(temp, *file));
        // A second create on the same name gets EEXIST, so creation never takes over an existing
        // file.
        EXPECT_EQ(EEXIST, fs->createTempFile(temp, *createLocalFile()));
        EXPECT_EQ(dir.path(), parentFolderOf(temp));
        EXPECT_TRUE(std::regex_match(nameOf(temp), std::regex(R"(x\.bin\.[a-z0-9]{8}\.dl)"))) << temp;
        struct stat info {};
        ASSERT_EQ(0, ::stat(temp.c_str(), &info));
        EXPECT_EQ(0u, static_cast<unsigned>(info.st_size));
        EXPECT_EQ(0666u & ~mask, info.st_mode & 0777u);
        names.insert(temp);
    }
    // All twenty paths are different.
    EXPECT_EQ(20u, names.size());
    EXPECT_EQ("mine", fv_test::readFile(dir.file("x.bin.dl")));
}

// Tags drawn at once on several threads, and in a child made by fork() after the parent drew
// some: each one new, each of the form a restart recognises.
TEST(TargetFileSystem, TempTagsAreUniqueAcrossThreadsAndProcesses)
{
    constexpr int kThreads = 4;
    constexpr int kTagsEach = 1000;
    // The tag is 8 characters of lower-case letters and digits.
    const std::regex form(R"(/d/x\.bin\.[a-z0-9]{8}\.dl)");
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kTagsEach; ++i)
                drawn[t].push_back(newTempPathFor("/d/x.bin"));
        });
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> names;
    std::set<char> letters;
    for (const auto& list : drawn)
        for (const std::string& path : list) {
            EXPECT_TRUE(std::regex_match(path, form)) << path;
            EXPECT_TRUE(isTempFileNameOf(nameOf(path), "x.bin")) << path;
            // The tag starts right after the "/d/x.bin." prefix.
            const std::string tag = path.substr(std::string("/d/x.bin.").size(), 8);
            letters.insert(tag.begin(), tag.end());
            names.insert(path);
        }
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kTagsEach), names.size());
    // There are 26 letters and 10 digits.
    EXPECT_EQ(36u, letters.size()); // every letter of the alphabet turns up

    // The parent's next tags and a child's first ones, drawn from what each holds after fork().
    int pipeEnds[2];
    ASSERT_EQ(0, ::pipe(pipeEnds));
    // The child draws 64 paths and sends them up the pipe, then leaves with _exit, with status 1
    // if the write was short.
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        std::string out;
        for (int i = 0; i < 64; ++i)
            out += newTempPathFor("/d/x.bin") + "\n";
        const bool written = ::write(pipeEnds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::set<std::string> parentNext;
    for (int i = 0; i < 64; ++i)
        parentNext.insert(newTempPathFor("/d/x.bin"));
    std::string childOut;
    char buffer[4096];
    // Reads until end of file, which comes once the child exits, because the parent has closed its
    // own write end. EINTR is retried and any other error stops the read.
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) != 0;)
        if (got > 0)
            childOut.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::set<std::string> childNames;
    // Splits the child's output at each '\n'.
    for (std::size_t start = 0, end; (end = childOut.find('\n', start)) != std::string::npos; start = end + 1)
        childNames.insert(childOut.substr(start, end - start));
    EXPECT_EQ(64u, childNames.size());
    for (const std::string& name : childNames) {
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        // No child tag may match the parent's next tags or any tag drawn before the fork.
        EXPECT_EQ(0u, parentNext.count(name)) << name;
        EXPECT_EQ(0u, names.count(name)) << name;
    }
}

TEST(TargetFileSystem, LongNamesAreCutAtACharacterBoundary)
{
    struct Case {
        std::string finalName;
        std::size_t expectedBytes;
    };
    const std::string euro = "\xE2\x82\xAC"; // 3 bytes
    std::string euros;
    for (int i = 0; i < 85; ++i)
        euros += euro; // 255 bytes
    // The suffix ".abcd1234.dl" is 12 bytes, so the final name gets at most 243. The 85 euros are
    // cut to 81 (243 bytes). "a" plus euros keeps 1+80*3 = 241, because an 81st euro would reach
    // 244. 255 'a's are cut to exactly 243.
    const std::vector<Case> cases = {
        {"short.txt", 9 + 12},
        {std::string(255, 'a'), 255},
        {euros, 243 + 12}, // 81 whole characters fit before the suffix
        {"a" + euros, 241 + 12},
    };
    for (const Case& c : cases) {
        const std::string name = tempFileNameFor(c.finalName, "abcd1234");
        EXPECT_EQ(c.expectedBytes, name.size()) << c.finalName;
        EXPECT_LE(name.size(), 255u);
        EXPECT_TRUE(isUtf8(name)) << c.finalName;
        EXPECT_EQ(".abcd1234.dl", name.substr(name.size() - 12));
    }
    TempDir dir;
    // A real file with the cut name can be created, and isTempFileNameOf still ties it to the full
    // final name.
    const std::string temp = newTempPathFor(dir.file(euros));
    ASSERT_EQ(0, createTargetFileSystem()->createTempFile(temp, *createLocalFile()));
    EXPECT_LE(nameOf(temp).size(), 255u);
    EXPECT_TRUE(isTempFileNameOf(nameOf(temp), euros));
}

TEST(TargetFileSystem, PreallocationKeepsTheSizeAndRenameReplacesAtomically)
{
    TempDir dir;
    auto fs = createTargetFileSystem();
    const std::string finalPath = dir.file("f");
    fv_test::writeFile(finalPath, "old");
    const std::string temp = newTempPathFor(finalPath);
    const auto file = createLocalFile();
    ASSERT_EQ(0, fs->createTempFile(temp, *file));
    // Preallocating 1 MiB leaves the reported size at 0.
    ASSERT_EQ(0, fs->preallocate(*file, temp, 1 << 20));
    EXPECT_EQ(0u, fs->status(temp).size);
    ASSERT_TRUE(file->writeAt("new", 3, 0));
    // The open file is still what the temp name leads to, and it holds the 3 bytes written.
    EXPECT_EQ(3u, fs->linkedSize(*file, temp));
    EXPECT_EQ(3u, fs->firstHole(*file));
    // The final file keeps its old content until the rename.
    EXPECT_EQ("old", fv_test::readFile(finalPath));
    ASSERT_EQ(0, fs->rename(temp, finalPath));
    EXPECT_EQ(0, fs->syncFolder(dir.path()));
    // The time is in milliseconds and reads back exactly, milliseconds included.
    ASSERT_EQ(0, fs->setModificationTime(finalPath, 1600000000123ull));
    const TargetFileStatus status = fs->status(finalPath);
    EXPECT_TRUE(status.exists);
    EXPECT_EQ(3u, status.size);
    EXPECT_EQ(1600000000123ull, status.modifiedMs);
    EXPECT_FALSE(fs->status(temp).exists);
    EXPECT_EQ("new", fv_test::readFile(finalPath));
    // Renamed, the open file is still the one a name leads to; removed, it is not.
    EXPECT_EQ(3u, fs->linkedSize(*file, finalPath));
    ASSERT_EQ(0, fs->removeFile(finalPath));
    EXPECT_EQ(std::nullopt, fs->linkedSize(*file, finalPath));
    // A new file takes the final name, so syncFolder below is called on a regular file.
    fv_test::writeFile(finalPath, "new");
    EXPECT_EQ(0, fs->removeFile(temp)); // gone already: not an error
    // Syncing a path that is not a folder gives ENOTDIR.
    EXPECT_EQ(ENOTDIR, fs->syncFolder(finalPath));
}

TEST(TargetFileSystem, FoldersAreMadeWithTheirParents)
{
    TempDir dir;
    auto fs = createTargetFileSystem();
    ASSERT_EQ(0, fs->createFolders(dir.file("a/b/c")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
    // Creating folders that already exist succeeds.
    EXPECT_EQ(0, fs->createFolders(dir.file("a/b/c")));
    // A bare name has no parent folder, and a name directly under the root has "/".
    EXPECT_EQ("", parentFolderOf("x"));
    EXPECT_EQ("/", parentFolderOf("/x"));
    EXPECT_EQ("/a/b", parentFolderOf("/a/b/x"));
}
