#pragma once

namespace ferrovan {

// Whether the environment asks for test mode (FV_TEST_MODE=1): the page sandbox off, the test
// events and the developer extras on. Only a build made for the tests (FV_TEST_SWITCHES) listens;
// any other answers false, so no user's environment can take the sandbox away.
bool testModeRequested();

} // namespace ferrovan
