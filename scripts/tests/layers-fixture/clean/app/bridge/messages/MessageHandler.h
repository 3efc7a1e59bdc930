#pragma once

#include "bridge/Handler.h"
