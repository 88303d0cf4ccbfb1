#pragma once
// The summary of one download: as text for a person, as one line of JSON for a program.
#include "sim/SimTarget.h"

#include <string>

// Several lines, each ending in a newline.
std::string SummaryText(const DownloadSummary& summary);
// One JSON object on one line, without a newline. Keys in the README.
std::string SummaryJson(const DownloadSummary& summary);
