/*
 * Reads FV_TEST_MODE only in builds defining FV_TEST_SWITCHES; there, only the exact value "1"
 * turns test mode on.
 */
#include "shell/TestSwitches.h"

#include <cstdlib>
#include <cstring>

namespace ferrovan {

#ifdef FV_TEST_SWITCHES
bool testModeRequested()
{
    const char* value = std::getenv("FV_TEST_MODE");
    return value != nullptr && std::strcmp(value, "1") == 0;
}
#else
bool testModeRequested()
{
    return false;
}
#endif

} // namespace ferrovan
