#include "shell/Logger.h"
