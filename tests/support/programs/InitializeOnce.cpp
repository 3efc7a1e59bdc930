// Starts and ends the library once and exits normally, so that a memory checker sees what the
// exit handlers of the system libraries read after the library's statics are gone. The exit code
// is initialize's dt_error, so a test can see what a process of its own would get. With
// READY_FILE, a started library keeps running until SIGTERM, and the file is made once it runs,
// so that a test can start a second process while this one holds the folder.
//
//   fv-initialize-once [APP_FOLDER [READY_FILE]]
#include "FvTransfersInitializer.h"
#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc > 1)
        fv_transfers::CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(fv_transfers::utf8ToWide(argv[1]));
    const bool hold = argc > 2;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    // Before the library starts its threads, so that they inherit it and SIGTERM waits for sigwait.
    if (hold && pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0)
        return 100;
    const fv_transfers::dt_error result = fv_transfers::CFvTransfersInitializer::initializeWithResult();
    if (result != fv_transfers::dt_success)
        return result;
    if (hold) {
        const int ready = ::open(argv[2], O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (ready < 0)
            return 101;
        ::close(ready);
        int signal = 0;
        sigwait(&stop, &signal);
    }
    fv_transfers::CFvTransfersInitializer::unitialize();
    return 0;
}
