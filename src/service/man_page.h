#pragma once

#include <string_view>

namespace quillmon::service {

// The man page the package installs (packaging/quillmon.1), built into the
// program for --help-man: there is one man page.
std::string_view PackagedManPage();

}  // namespace quillmon::service
