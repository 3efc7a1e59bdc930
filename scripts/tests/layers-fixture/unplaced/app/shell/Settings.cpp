#include "shell/Missing.h"
#include "json/json.h"
