#pragma once

#include "app/shell/ProgramWindows.h"
#include "support/fixtures/ChildProcess.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/service/TestService.h"

#include <Poco/File.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fv_test {

inline const char* const kStartingBanner = "******************* Starting Ferrovan *******************";
inline const char* const kExitingBanner = "******************* Exiting Ferrovan *******************";

// Real Ferrovan processes on a data folder of their own, against the test service.
class FerrovanProgram : public ::testing::Test {
protected:
    FerrovanProgram() { Poco::File(folder()).createDirectories(); }

    std::string dataHome() const { return m_home.path(); }
    std::string folder() const { return m_home.path() + "/Ferrovan"; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }
    std::string log() const
    {
        return Poco::File(file("fv_app.log")).exists() ? readFile(file("fv_app.log")) : std::string();
    }
    // How many times `text` is in the log.
    int countInLog(const std::string& text) const { return occurrences(log(), text); }

    // Ferrovan in test mode with `arguments` and the service's addresses; its output goes to
    // `outputPath` when given.
    std::unique_ptr<ChildProcess> start(std::vector<std::string> arguments, ChildProcess::Environment environment = {},
                                        const std::string& outputPath = std::string(),
                                        const std::string& program = FV_PROGRAM)
    {
        const std::vector<std::string> addresses{"--app-url", m_service.baseUrl(), "--rest-endpoint-url",
                                                 m_service.baseUrl()};
        arguments.insert(arguments.end(), addresses.begin(), addresses.end());
        environment.emplace("XDG_DATA_HOME", m_home.path());
        environment.emplace("XDG_CACHE_HOME", m_home.path() + "/cache");
        environment.emplace("FV_TEST_MODE", "1");
        return std::make_unique<ChildProcess>(program, arguments, environment, outputPath);
    }
    // As start, but never as root: root may write anywhere, so where a folder's modes must hold the
    // program runs as nobody, who cannot use the test's session bus either.
    std::unique_ptr<ChildProcess> startUnprivileged(std::vector<std::string> arguments,
                                                    ChildProcess::Environment environment = {},
                                                    const std::string& outputPath = std::string())
    {
        if (::geteuid() != 0)
            return start(std::move(arguments), std::move(environment), outputPath);
        std::vector<std::string> asNobody{"--reuid=nobody", "--regid=nogroup", "--clear-groups", FV_PROGRAM};
        asNobody.insert(asNobody.end(), arguments.begin(), arguments.end());
        environment.emplace("DBUS_SESSION_BUS_ADDRESS", "disabled:");
        return start(std::move(asNobody), std::move(environment), outputPath, "/usr/bin/setpriv");
    }
    // A start (unprivileged when asked) that tells the user `text` on stderr and, on a display, in a
    // box that stands until the user closes it; then it ends with `exitCode`. Its output.
    std::string expectToldAndEnded(ChildProcess::Environment environment, bool onDisplay, int exitCode,
                                   const std::string& text, bool unprivileged = false)
    {
        using namespace std::chrono_literals;
        if (!onDisplay)
            environment.emplace("DISPLAY", std::nullopt);
        const std::string output = m_outputs.file(onDisplay ? "on-display.txt" : "no-display.txt");
        auto program = unprivileged ? startUnprivileged({}, std::move(environment), output)
                                    : start({}, std::move(environment), output);
        if (onDisplay) {
            EXPECT_TRUE(waitUntil([&] { return shownWindowsOf(program->pid(), true) > 0; }, 60000)) << text;
        }
        EXPECT_EQ(exitCode, program->waitExit(60s)) << text;
        const std::string told = readFile(output);
        EXPECT_NE(std::string::npos, told.find(text)) << told;
        return told;
    }
    bool waitForLog(const std::string& text, int timeoutMs = 60000) const
    {
        return waitUntil([&] { return log().find(text) != std::string::npos; }, timeoutMs);
    }

    TempDir m_home;
    TestService m_service;
    TempDir m_outputs;
};

} // namespace fv_test
