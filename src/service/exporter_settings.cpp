#include "service/exporter_settings.h"

#include "log/logger.h"
#include "service/config_file.h"
#include "util/uri.h"

namespace quillmon::service {

void CheckScrapeUriOption(Options& options) {
  if (!options.scrapeUri.empty()) {
    if (const auto valid = ValidateURI(options.scrapeUri); !valid) {
      const std::string defaultUri = Options{}.scrapeUri;
      log::Warnf("Invalid scrape uri: {}", valid.error().Message());
      log::Warnf("Use default scrape uri: {}", defaultUri);
      options.scrapeUri = defaultUri;
    }
  }
  if (options.insecure) {
    log::Warnf("Insecure mode enabled, this is not recommended for production use.");
  }
}

void ReadExporterSettings(const Options& options) {
  // Nothing uses the exporter settings (the service scrapes no URI); the file
  // is read for what it says about them, as it always was.
  Settings settings;
  if (const auto unpacked = Unpack(options.config, settings); !unpacked) {
    log::Errorf("Failed to unpack config: {}", unpacked.error().Message());
    log::Infof("Use default config");
  }
  if (!options.scrapeUri.empty()) {
    log::Infof("Using command-line parameters to override configuration parameters");
  }
}

}  // namespace quillmon::service
