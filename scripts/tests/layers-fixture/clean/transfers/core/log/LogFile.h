#pragma once

#include "core/base/Error.h"
