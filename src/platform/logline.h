// The one replaceable log function of the program. Every unit writes its log lines through
// logLine; the program installs the sink that decides where lines go (console, file, both)
// and may replace it at any time. Without a sink lines are dropped.
#pragma once

#include <string>

#include "platform/text.h"

namespace plat {

using LogSink = void (*)(const std::string& message);

void setLogSink(LogSink sink);
LogSink logSink();
// Formats the message printf-style and hands it to the sink; never fails visibly.
void logLine(const char* fmt, ...) CM_PRINTF(1, 2);

}  // namespace plat
