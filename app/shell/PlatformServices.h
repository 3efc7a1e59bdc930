#pragma once

#include <string>

namespace ferrovan {

// The per-user data folder as it was looked for.
struct LocalAppDataFolder {
    // XDG data home + "Ferrovan", ending in a separator; empty when neither XDG_DATA_HOME, HOME
    // nor the password database names an absolute folder.
    std::string path;
    // 0 when the folder is there; else why it could not be made (errno), also when a non-folder
    // stands in its place (ENOTDIR).
    int error = 0;
};

// Looks for the per-user data folder and creates it 0700 with the missing folders above it.
LocalAppDataFolder findLocalAppDataDirectory();

// XDG cache home + "Ferrovan", ending in a separator, for what may be lost at any time; empty when
// neither XDG_CACHE_HOME, HOME nor the password database names an absolute folder. Not created.
std::string findLocalCacheDirectory();

// Creates the absolute `folder` 0700 with the missing folders above it: 0, or the errno that
// tells why it is not a folder now (ENOTDIR when something else stands in its place).
int createPrivateDirectories(const std::string& folder);

// As createPrivateDirectories, and a `folder` that stood already, this user's, loses every
// permission of group and others: 0, or the errno that tells why it is not private now (EPERM when
// it is another user's).
int makePrivateDirectory(const std::string& folder);

// The user's home folder: $HOME when it is absolute, else the password database's entry;
// empty when neither gives one.
std::string getUserProfileDirectory();

// Waits until the process has exited (true; also for an unknown pid) or `timeoutMs` has passed
// (false). 0 waits without limit.
bool waitForProcessExit(unsigned int pid, unsigned int timeoutMs);

// The name of the resources folder beside the executable: "Resources".
std::string getResourcesDirectoryName();

// The folder that holds `path`.
std::string getParentDirectory(const std::string& path);

// Replaces every backslash by a forward slash, in place.
void toForwardSlashes(std::string& text);

} // namespace ferrovan
