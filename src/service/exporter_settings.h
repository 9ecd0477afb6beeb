#pragma once

#include "service/config.h"
#include "service/options.h"

namespace quillmon::service {

// Checks the scrape_uri option right after parsing: an invalid one is
// replaced by the default (empty) with two warnings. Also warns when the
// insecure option is set.
void CheckScrapeUriOption(Options& options);

// Reads the exporter settings of the configuration file and logs what is
// wrong with them, and that a scrape_uri given on the command line overrides
// the file's. Nothing keeps them: no part of the service uses them.
void ReadExporterSettings(const Options& options);

}  // namespace quillmon::service
