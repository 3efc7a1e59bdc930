#include "browser/Host.h"
#include <shell/Logger.h>
