// Writing a file so that it appears complete or not at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::kat {

// Writes content to a hidden temporary file in the same directory as path, flushes it to the
// device and only then renames it to path, replacing what was there (a symbolic link is
// replaced, not followed). On failure the temporary file is removed, path keeps its old
// content, and the result is the reason, as strerror gives it.
std::optional<std::string> write_file_atomically(const std::string& path, std::string_view content);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file that is being written, if any,
// before the process ends as the signal would have ended it.
void remove_temporary_files_on_signals();

}  // namespace tarvelix::kat
