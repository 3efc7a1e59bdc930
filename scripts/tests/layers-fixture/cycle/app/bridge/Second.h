#pragma once

#include "bridge/Third.h"
