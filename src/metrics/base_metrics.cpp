/*
 * Builds a record that holds a descriptor together with its label names.
 */
#include "metrics/base_metrics.h"

namespace quillmon::metrics {

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels) {
  baseMetrics base;
  // Passes a copy of the labels, since the next line moves the original away.
  base.desc = MetricDescriptor::New(std::move(name), std::move(help), labels);
  base.labels = std::move(labels);
  return base;
}

}  // namespace quillmon::metrics
