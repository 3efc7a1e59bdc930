#include "linux/Provider.h"
