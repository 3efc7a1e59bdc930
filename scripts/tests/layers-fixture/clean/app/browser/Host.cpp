#include "browser/Host.h"

#include "bridge/messages/MessageHandler.h"
#include "browser/host/LogSink.h"
