#include "main/progress.h"

#include "platform/console.h"
#include "platform/logline.h"
#include "platform/text.h"

namespace cm {

std::string humanBytes(int64_t n) {
  if (n < 1024) return plat::format("%lld bytes", static_cast<long long>(n));
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double v = static_cast<double>(n) / 1024;
  int u = 0;
  while (v >= 1024 && u < 3) {
    v /= 1024;
    ++u;
  }
  // One decimal below 10 (1.5 GB), whole numbers above (412 MB).
  if (v < 9.95) return plat::format("%.1f %s", v, units[u]);
  return plat::format("%.0f %s", v, units[u]);
}

std::string progressText(const logProgress& p) {
  return plat::format("Reading combat logs: %s of %s, %d of %d logs done",
                      humanBytes(p.bytesDone).c_str(), humanBytes(p.bytesTotal).c_str(), p.logsDone,
                      p.logsTotal);
}

namespace {

// While a progress line shows, log lines go through here: the line is cleared first, so a
// log line never lands after the progress text.
progressLine* g_line = nullptr;
plat::LogSink g_sink = nullptr;

void clearThenLog(const std::string& message) {
  plat::LogSink sink = g_sink;
  if (g_line) g_line->clear();
  if (sink) sink(message);
}

}  // namespace

progressLine::progressLine(plat::Clock& clock, writeFn write)
    : clock_(clock), write_(std::move(write)) {
  if (!write_) write_ = [](std::string_view text) { plat::console::out(text); };
}

progressLine::~progressLine() { clear(); }

void progressLine::update(const logProgress& p) {
  if (p.logsTotal == 0) return;
  if (p.logsDone == p.logsTotal) {
    clear();
    return;
  }
  int64_t now = clock_.nowNs();
  if (shown_ > 0 && now - lastNs_ < 250'000'000) return;
  lastNs_ = now;
  std::string text = progressText(p);
  // Carriage return, the text, and blanks over what is left of a longer line before it.
  std::string out = "\r" + text;
  if (text.size() < shown_) out += std::string(shown_ - text.size(), ' ');
  if (shown_ == 0 && !g_line) {
    g_line = this;
    g_sink = plat::logSink();
    plat::setLogSink(clearThenLog);
  }
  write_(out);
  shown_ = text.size();
}

void progressLine::clear() {
  if (g_line == this) {
    plat::setLogSink(g_sink);
    g_line = nullptr;
  }
  if (shown_ == 0) return;
  write_("\r" + std::string(shown_, ' ') + "\r");
  shown_ = 0;
}

progressFn terminalProgress(progressLine& line) {
  if (!plat::console::outIsTerminal()) return {};
  return [&line](const logProgress& p) { line.update(p); };
}

}  // namespace cm
