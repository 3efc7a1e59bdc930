#include "shell/Logger.h"

#include "AppConfig.h"

#include <json/value.h>
