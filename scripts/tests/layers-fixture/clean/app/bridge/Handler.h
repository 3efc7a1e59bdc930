#pragma once

#include "browser/host/LogSink.h"
