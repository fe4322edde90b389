// The status report: what is set up on this PC.
#pragma once

#include <cstdint>
#include <string>

namespace cm {

// Loads the settings itself and prints the report to standard output.
void status();
// The Sent line's date form in local time: "7 Mar 2025 09:05".
std::string sentDate(int64_t utcSec);

}  // namespace cm
