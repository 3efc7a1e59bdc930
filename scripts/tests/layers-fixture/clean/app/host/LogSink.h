#pragma once

#include "shell/Logger.h"
