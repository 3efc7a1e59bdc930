#pragma once

#include "host/LogSink.h"
