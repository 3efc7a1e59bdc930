#include "core/log/LogFile.h"
