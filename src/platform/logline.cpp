/*
 * Formats log lines and passes them to one process-wide sink.
 */
#include "platform/logline.h"

#include <cstdarg>

namespace plat {

namespace {
LogSink g_sink = nullptr;
}

void setLogSink(LogSink sink) { g_sink = sink; }
LogSink logSink() { return g_sink; }

void logLine(const char* fmt, ...) {
  LogSink sink = g_sink;
  // Without a sink, the arguments are not even formatted.
  if (!sink) return;
  std::va_list ap;
  va_start(ap, fmt);
  std::string msg = vformat(fmt, ap);
  va_end(ap);
  sink(msg);
}

}  // namespace plat
