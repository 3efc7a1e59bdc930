/*
 * Runs the standalone fv-testservice program as a child process and checks from the outside what
 * its seed file, options and signals do. ServiceProgram launches it with stdout piped and stderr
 * optionally captured, reads startup lines up to the "base URL: " line, and kills and reaps it on
 * destruction; tests then talk to the printed base URL through askService. The seed test compares
 * the "seeded ..." startup lines, parsed by seededLines, with what the bucket, download, manifest
 * and login routes serve. The failure test expects a bad seed or option to end the program with
 * exit code 2 before the ready line. parseByteCount is tested directly for its suffix rules.
 */
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"
#include "support/fixtures/JsonText.h"
#include "support/net/HttpExchange.h"
#include "testservice/ServiceAnswer.h"
#include "support/service/ByteCount.h"

#include <gtest/gtest.h>

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <Poco/StreamCopier.h>

#include <json/json.h>

#include <csignal>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace fv_test;

namespace {

// fv-testservice of this build as a child; killed and reaped with this object. Its stderr
// is the test's own, unless `captureErrors`.
class ServiceProgram {
public:
    // m_output and m_errors are declared before m_process, so they exist when the launch in this
    // initializer uses them; m_out and m_err wrap the pipes afterwards. errors() has something to
    // read only when captureErrors was true.
    ServiceProgram(const std::vector<std::string>& arguments, bool captureErrors)
        : m_process(Poco::Process::launch(FV_TESTSERVICE_PROGRAM, arguments, nullptr, &m_output,
                                          captureErrors ? &m_errors : nullptr)),
          m_out(m_output), m_err(m_errors)
    {
    }
    // Kills the child only if it still runs, then waits unless terminate or waitExit already
    // reaped it, so the process is waited for once and not left as a zombie.
    ~ServiceProgram()
    {
        if (Poco::Process::isRunning(m_process))
            Poco::Process::kill(m_process);
        if (!m_exit)
            m_process.wait();
    }
    ServiceProgram(const ServiceProgram&) = delete;
    ServiceProgram& operator=(const ServiceProgram&) = delete;

    // Output lines up to the ready line ("base URL: ..."), whose URL ends up in baseUrl;
    // every line when the program ends without one.
    std::vector<std::string> linesUntilReady()
    {
        std::vector<std::string> lines;
        const std::string ready = "base URL: ";
        // getline fails at end of stream once the child closes stdout; that is how a program that
        // stops at startup returns all its lines and leaves baseUrl empty.
        for (std::string line; std::getline(m_out, line);) {
            // compare(0, n, ready) is a prefix test; the ready line itself is not added to lines.
            if (line.compare(0, ready.size(), ready) == 0) {
                baseUrl = line.substr(ready.size());
                break;
            }
            lines.push_back(line);
        }
        return lines;
    }

    std::string errors()
    {
        std::string text;
        // copyToString reads to end of stream, so this returns only after the child's stderr has
        // closed.
        Poco::StreamCopier::copyToString(m_err, text);
        return text;
    }

    // The line the program prints when it receives SIGUSR1, after the address lines still unread;
    // empty when the program ends first.
    std::string answerToUser1()
    {
        // The signal goes out first; any lines printed before the answer are skipped until one
        // starts with this prefix.
        const std::string answer = "connections accepted: ";
        ::kill(m_process.id(), SIGUSR1);
        for (std::string line; std::getline(m_out, line);) {
            if (line.compare(0, answer.size(), answer) == 0)
                return line;
        }
        return "";
    }

    int terminate()
    {
        // Asks the program to stop; the exit code is then reaped and cached so the destructor does
        // not wait again.
        Poco::Process::requestTermination(m_process.id());
        return waitExit();
    }
    int waitExit()
    {
        m_exit = m_process.wait();
        return *m_exit;
    }

    // Empty until linesUntilReady finds the ready line; tests take empty as the sign the program
    // never started serving.
    std::string baseUrl;

private:
    Poco::Pipe m_output;
    Poco::Pipe m_errors;
    Poco::ProcessHandle m_process;
    Poco::PipeInputStream m_out;
    Poco::PipeInputStream m_err;
    // Set once the child has been waited for; the destructor checks it to avoid a second wait.
    std::optional<int> m_exit;
};

// "seeded <bucket>/<id> size=<n> digest=<digest>" lines by "<bucket>/<id>".
std::map<std::string, std::pair<uint64_t, std::string>> seededLines(const std::vector<std::string>& lines)
{
    std::map<std::string, std::pair<uint64_t, std::string>> seeded;
    for (const std::string& line : lines) {
        // Splits on whitespace; a line with fewer words leaves the rest empty, and the prefix
        // checks then reject it.
        std::istringstream words(line);
        std::string word, name, size, digest;
        words >> word >> name >> size >> digest;
        // rfind(x, 0) is a prefix test. Example: "seeded B1/plain size=307200 digest=abc" maps
        // B1/plain to (307200, "abc"), and "digest=" with nothing after gives an empty digest.
        if (word == "seeded" && size.rfind("size=", 0) == 0 && digest.rfind("digest=", 0) == 0)
            seeded[name] = {std::stoull(size.substr(5)), digest.substr(7)};
    }
    return seeded;
}

// One bucket and four files covering each way content is given: generated from a size and seed
// (size as a suffixed string or a plain number), or read from a source path that the test puts in
// place of SOURCE. The file without a digest member gets a plain MD5, as checked below.
const char* const kSeed = R"({
  "buckets": [{"id": "B1", "token": "T1", "status": "EDITING", "uploadAllowed": false, "created": 1712345678}],
  "files": [
    {"bucket": "B1", "id": "plain", "size": "300K", "seed": 11},
    {"bucket": "B1", "id": "manifest", "size": 700000, "seed": 12, "digest": "manifest", "partSize": "256K"},
    {"bucket": "B1", "id": "parts", "source": "SOURCE", "digest": "parts", "partSize": 65536},
    {"bucket": "B1", "id": "none", "size": 10, "seed": 13, "digest": "none"}
  ]
})";

} // namespace

TEST(TestServiceSeeding, ByteCountsTakeBinarySuffixes)
{
    // K, M, G and T are powers of 1024, K also in lower case, optionally followed by B or iB; the
    // largest uint64 passes, while one more or 16777216T (2^24 times 2^40, which is 2^64) gives
    // nullopt, as do fractions, signs, inner spaces, P and trailing letters.
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"0", 0},
        {"12345", 12345},
        {"64K", 64 * 1024},
        {"64k", 64 * 1024},
        {"64M", 64ull << 20},
        {"4G", 4ull << 30},
        {"2T", 2ull << 40},
        {"3MiB", 3ull << 20},
        {"3KB", 3 * 1024},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"16777216T", std::nullopt},
        {"", std::nullopt},
        {"M", std::nullopt},
        {"1.5M", std::nullopt},
        {"-1", std::nullopt},
        {"10 M", std::nullopt},
        {"10P", std::nullopt},
        {"10Mx", std::nullopt},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseByteCount(text), expected) << text;
}

// Every seeded thing answers through the service's own routes, from memory and from a data folder.
TEST(TestServiceSeeding, SeededBucketsFilesAndUsersAreServedAsTheSeedSays)
{
    // The same seed is served once from memory and once with --data-dir; every check below must
    // hold for both.
    for (const bool dataDirectory : {false, true}) {
        SCOPED_TRACE(dataDirectory ? "data folder" : "memory");
        Watchdog watchdog("seeded service", std::chrono::seconds(60));
        TempDir folder;
        // 200000 bytes become the parts file; with partSize 65536 that is three full parts plus
        // 3392 bytes, hence the "-4" digest suffix below.
        const std::string source = patternedBytes(200000, 21);
        writeFile(folder.file("source"), source);
        std::string seed = kSeed;
        // SOURCE is 6 characters; the placeholder in the seed is replaced by the real file path.
        seed.replace(seed.find("SOURCE"), 6, folder.file("source"));
        writeFile(folder.file("seed.json"), seed);
        // Port 0 lets the program pick a free port; "ann:se:cret" splits at the first colon only,
        // as the two logins below show.
        std::vector<std::string> arguments = {"--port", "0",          "--seed", folder.file("seed.json"),
                                              "--user", "ann:se:cret"};
        if (dataDirectory)
            arguments.insert(arguments.end(), {"--data-dir", folder.file("objects")});

        ServiceProgram program(arguments, false);
        // The startup lines before the ready line are parsed at once; the ASSERT stops this pass
        // if no base URL was printed.
        const auto seeded = seededLines(program.linesUntilReady());
        ASSERT_FALSE(program.baseUrl.empty());
        const std::string base = program.baseUrl;

        const ServiceAnswer bucket = askService("GET", base + "/api/v2/bucket/B1?token=T1");
        ASSERT_EQ(bucket.status, 200) << bucket.body;
        EXPECT_EQ(bucket.json["bucket"]["status"].asString(), "EDITING");
        EXPECT_FALSE(bucket.json["bucket"]["uploadAllowed"].asBool());
        // The seed's created value comes back multiplied by 1000: 1712345678 becomes
        // 1712345678000.
        EXPECT_EQ(bucket.json["bucket"]["created"].asUInt64(), 1712345678000u);

        // Expected bytes per file: "300K" is 307200 bytes, 700000 is taken as given, and parts is
        // the source file's bytes.
        const std::map<std::string, std::string> contents = {{"plain", patternedBytes(300 * 1024, 11)},
                                                             {"manifest", patternedBytes(700000, 12)},
                                                             {"parts", source},
                                                             {"none", patternedBytes(10, 13)}};
        ASSERT_EQ(seeded.size(), contents.size());
        // The plain form is the MD5 hex of the whole content.
        EXPECT_EQ(seeded.at("B1/plain").second, md5Hex(contents.at("plain")));
        // Manifest and parts digests are a 32-character hex followed by "-" and the part count:
        // 700000 bytes in 256K parts gives 3 (262144, 262144, 175712), 200000 in 65536 gives 4.
        EXPECT_EQ(seeded.at("B1/manifest").second.substr(32), "-3");
        EXPECT_EQ(seeded.at("B1/parts").second.substr(32), "-4");
        // The none form yields an empty digest.
        EXPECT_EQ(seeded.at("B1/none").second, "");
        for (const auto& [id, content] : contents) {
            SCOPED_TRACE(id);
            EXPECT_EQ(seeded.at("B1/" + id).first, content.size());
            // The details answer carries a file record whose md5Digest must match the startup
            // line, and a url for the bytes, fetched next.
            const ServiceAnswer details =
                askService("GET", base + "/api/v2/bucket/B1/file/" + id + "/download?token=T1&action=DOWNLOAD");
            ASSERT_EQ(details.status, 200) << details.body;
            EXPECT_EQ(details.json["file"]["md5Digest"].asString(), seeded.at("B1/" + id).second);
            const ServiceAnswer download = askService("GET", details.json["url"].asString());
            EXPECT_EQ(download.status, 200);
            // EXPECT_TRUE with only the size as message keeps a mismatch from printing hundreds of
            // kilobytes.
            EXPECT_TRUE(download.body == content) << download.body.size() << " bytes";
            // Only the file seeded with the manifest form gets a manifest URL.
            EXPECT_EQ(details.json["multipartManifestUrl"].asString().empty(), id != "manifest");
        }

        // The manifest lists the parts; part 3 holds 700000 - 2 * 262144 = 175712 bytes and its
        // eTag is the MD5 of that tail.
        const ServiceAnswer manifest = askService("GET", base + "/api/v2/bucket/B1/file/manifest/manifest?token=T1");
        ASSERT_EQ(manifest.status, 200);
        EXPECT_EQ(manifest.json["eTag"].asString(), seeded.at("B1/manifest").second);
        ASSERT_EQ(manifest.json["parts"].size(), 3u);
        EXPECT_EQ(manifest.json["parts"][2]["size"].asUInt64(), 700000u - 2 * 256 * 1024);
        EXPECT_EQ(manifest.json["parts"][2]["eTag"].asString(), md5Hex(contents.at("manifest").substr(2 * 256 * 1024)));

        EXPECT_EQ(askService("POST", base + "/login", R"({"userId":"ann","password":"se:cret"})").status, 200);
        EXPECT_EQ(askService("POST", base + "/login", R"({"userId":"ann","password":"se"})").status, 401);
        // A termination request must end the program with exit code 0.
        EXPECT_EQ(program.terminate(), 0);
    }
}

TEST(TestServiceSeeding, BadSeedFilesAndOptionsEndTheProgramBeforeItServes)
{
    struct Case {
        const char* name;
        std::string seed; // empty: no seed file; "MISSING": a seed file that does not exist
        std::vector<std::string> arguments;
        const char* message; // part of what stderr says
    };
    // A minimal valid bucket reused by the file cases, so each case breaks exactly one thing.
    const std::string bucket = R"("buckets":[{"id":"B","token":"T"}])";
    // Seed problems name the member or index at fault; option problems print the usage text.
    const std::vector<Case> cases = {
        {"not JSON", "{\"buckets\": [", {}, "not valid JSON"},
        {"root not an object", "[]", {}, "must be a JSON object"},
        {"unknown digest form",
         "{" + bucket + R"(,"files":[{"bucket":"B","id":"f","size":1,"seed":1,"digest":"sha1"}]})",
         {},
         "\"digest\" must be plain, parts, manifest or none"},
        {"missing token", R"({"buckets":[{"id":"B"}]})", {}, "buckets[0]: missing \"token\""},
        {"missing seed", "{" + bucket + R"(,"files":[{"bucket":"B","id":"f","size":1}]})", {}, "missing \"seed\""},
        {"parts without a part size",
         "{" + bucket + R"(,"files":[{"bucket":"B","id":"f","size":1,"seed":1,"digest":"parts"}]})",
         {},
         "missing \"partSize\""},
        {"bad size", "{" + bucket + R"(,"files":[{"bucket":"B","id":"f","size":"lots","seed":1}]})", {}, "\"size\""},
        {"unreadable source",
         "{" + bucket + R"(,"files":[{"bucket":"B","id":"f","source":"/nonexistent/x"}]})",
         {},
         "cannot read the source file /nonexistent/x"},
        {"unknown bucket",
         "{" + bucket + R"(,"files":[{"bucket":"C","id":"f","size":1,"seed":1}]})",
         {},
         "no bucket \"C\""},
        {"unknown member",
         "{" + bucket + R"(,"files":[{"bucket":"B","id":"f","size":1,"seed":1,"sead":2}]})",
         {},
         "unknown member \"sead\""},
        {"seed file missing", "MISSING", {}, "cannot read the seed file"},
        {"bad rate", "", {"--conn-rate", "fast"}, "usage:"},
        {"user without password", "", {"--user", "ann"}, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watchdog watchdog(c.name, std::chrono::seconds(30));
        TempDir folder;
        std::vector<std::string> arguments = {"--port", "0"};
        // An empty seed means no --seed option; MISSING passes a path to a file that is never
        // written.
        if (!c.seed.empty()) {
            if (c.seed != "MISSING")
                writeFile(folder.file("seed.json"), c.seed);
            arguments.insert(arguments.end(), {"--seed", folder.file("seed.json")});
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // Errors are captured here so the message can be searched.
        ServiceProgram program(arguments, true);
        const std::vector<std::string> lines = program.linesUntilReady();
        EXPECT_TRUE(program.baseUrl.empty());
        // A refused configuration stops before the ready line and prints nothing on stdout first.
        EXPECT_TRUE(lines.empty());
        EXPECT_NE(program.errors().find(c.message), std::string::npos);
        // Exit code 2 marks a refused configuration, unlike the 0 after a termination request.
        EXPECT_EQ(program.waitExit(), 2);
    }
}

namespace {

// Adds a file of 3 bytes to B1 as a logged-in user, uploads it in one part and completes the
// upload twice; the statuses of the two completes.
std::pair<int, int> uploadAndCompleteTwice(const std::string& base)
{
    const ServiceAnswer login = askService("POST", base + "/login", R"({"userId":"ann","password":"pw"})");
    // The login answer's token goes in x-fv-auth-token for the add-files call.
    const HttpFields auth = {{"x-fv-auth-token", login.json["token"].asString()}};
    const ServiceAnswer added =
        askService("POST", base + "/api/v2/bucket/B1/files",
                   R"({"bucketId":"B1","token":"T1","uploader":"DESKTOP","files":[{"name":"a","size":3}]})", auth);
    const std::string fileId = added.json["files"][0]["file"]["id"].asString();
    const std::string multipart = base + "/api/v2/bucket/B1/file/" + fileId + "/upload/multipart/";
    Json::Value call;
    call["bucketId"] = "B1";
    call["fileId"] = fileId;
    call["token"] = "T1";
    // initialize copies the common members and adds the size, one part of 3 bytes and explicit
    // nulls for the digests and uploadId.
    Json::Value initialize = call;
    initialize["size"] = 3;
    initialize["md5Digest"] = Json::Value();
    initialize["uploadId"] = Json::Value();
    initialize["uploader"] = "DESKTOP";
    initialize["parts"][0]["number"] = 1;
    initialize["parts"][0]["size"] = 3;
    initialize["parts"][0]["md5Digest"] = Json::Value();
    const ServiceAnswer initialized = askService("POST", multipart + "initialize", compactJson(initialize));
    const Json::Value& part = initialized.json["partUploadDetails"][0];
    // The part URL comes from the initialize answer; "abc" is exactly the 3 bytes declared.
    EXPECT_EQ(askService("PUT", part["url"].asString(), "abc", {{"x-fv-part-number", "1"}}).status, 200);
    // complete reuses the common members plus the uploadId from initialize and the part count.
    call["uploadId"] = initialized.json["uploadId"];
    call["numberOfParts"] = 1;
    // The first status is taken before the repeat is sent.
    const int first = askService("POST", multipart + "complete", compactJson(call)).status;
    return {first, askService("POST", multipart + "complete", compactJson(call)).status};
}

} // namespace

TEST(TestServiceSeeding, CompleteOnceAnswersARepeatedMultipartCompleteWith404)
{
    for (const bool completeOnce : {false, true}) {
        SCOPED_TRACE(completeOnce ? "--complete-once" : "default");
        Watchdog watchdog("complete twice", std::chrono::seconds(30));
        TempDir folder;
        writeFile(folder.file("seed.json"), R"({"buckets": [{"id": "B1", "token": "T1"}]})");
        std::vector<std::string> arguments = {"--port", "0", "--seed", folder.file("seed.json"), "--user", "ann:pw"};
        if (completeOnce)
            arguments.push_back("--complete-once");
        ServiceProgram program(arguments, false);
        program.linesUntilReady();
        ASSERT_FALSE(program.baseUrl.empty());
        // Without --complete-once both completes answer 200; with it the repeat gets 404.
        EXPECT_EQ(uploadAndCompleteTwice(program.baseUrl), std::make_pair(200, completeOnce ? 404 : 200));
        EXPECT_EQ(program.terminate(), 0);
    }
}

// A benchmark counts a client's new connections from the difference of two counts.
TEST(TestServiceSeeding, User1PrintsTheConnectionsAcceptedSoFar)
{
    Watchdog watchdog("connection count", std::chrono::seconds(30));
    ServiceProgram program({"--port", "0"}, false);
    program.linesUntilReady();
    ASSERT_FALSE(program.baseUrl.empty());
    // No client has connected yet, so the count starts at 0.
    EXPECT_EQ(program.answerToUser1(), "connections accepted: 0");
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(askService("GET", program.baseUrl + "/api/v2/bucket/B1?token=T1").status, 0);
    EXPECT_EQ(program.answerToUser1(), "connections accepted: 3");
    EXPECT_EQ(program.terminate(), 0);
}
