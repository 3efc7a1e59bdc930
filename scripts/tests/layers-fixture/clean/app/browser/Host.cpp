#include "browser/Host.h"

#include "bridge/messages/MessageHandler.h"
#include "host/LogSink.h"
