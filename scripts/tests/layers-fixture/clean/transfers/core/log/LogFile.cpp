#include "core/log/LogFile.h"

#include "FvVersion.h"

#include <string>
