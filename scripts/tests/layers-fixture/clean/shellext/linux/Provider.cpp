#include "Menu.h"
#include "linux/Provider.h"
