#pragma once

#include "core/log/LogFile.h"
