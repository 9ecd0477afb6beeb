#pragma once

#include "service/config.h"
#include "service/options.h"

namespace quillmon::service {

// Checks the scrape_uri option right after parsing: an invalid one is
// replaced by the default (empty) with two warnings. Also warns when the
// insecure option is set.
void CheckScrapeUriOption(Options& options);

// Reads the exporter settings from the configuration file into `settings`
// (a failure is logged and the defaults stay), then lets a scrape_uri given
// on the command line override the file's.
void ReadExporterSettings(const Options& options, Settings& settings);

}  // namespace quillmon::service
