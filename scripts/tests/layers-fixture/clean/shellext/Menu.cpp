#include "Menu.h"
