/*
 * Prepares the process, hands the command line to the service and turns a failed run into a
 * message on standard error and exit status 1.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "http/allocator_policy.h"
#include "service/program.h"

int main(int argc, char** argv) {
  quillmon::service::RaiseOpenFilesLimit();
  quillmon::http::LimitAllocatorArenas();
  auto result = quillmon::service::Run("quillmon", QUILLMON_VERSION,
                                       std::vector<std::string>(argv, argv + argc));
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().Message().c_str());
    return 1;
  }
  return 0;
}
