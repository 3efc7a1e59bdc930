#include "bridge/First.h"

#include "bridge/Second.h"
