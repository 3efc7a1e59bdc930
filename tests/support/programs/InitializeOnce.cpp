// Starts and ends the library once and exits normally, so that a memory checker sees what the
// exit handlers of the system libraries read after the library's statics are gone. The exit code
// is initialize's dt_error, so a test can see what a process of its own would get.
//
//   fv-initialize-once [APP_FOLDER]
#include "FvTransfersInitializer.h"
#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"

int main(int argc, char** argv)
{
    if (argc > 1)
        fv_transfers::CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(fv_transfers::utf8ToWide(argv[1]));
    const fv_transfers::dt_error result = fv_transfers::CFvTransfersInitializer::initializeWithResult();
    if (result != fv_transfers::dt_success)
        return result;
    fv_transfers::CFvTransfersInitializer::unitialize();
    return 0;
}
