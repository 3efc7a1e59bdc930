#include "browser/Log.h"
