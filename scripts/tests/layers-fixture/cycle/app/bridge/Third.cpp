#include "bridge/Third.h"

#include "bridge/First.h"
