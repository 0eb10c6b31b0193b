// Writing a file so that it appears complete or not at all.
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace tarvelix::kat {

namespace {

// The temporary file being written, for the signal handler; one at a time. A program-wide
// name is the only way a handler can know it.
char g_temporary[4096];
volatile std::sig_atomic_t g_temporary_set = 0;

extern "C" void remove_temporary_and_end(int signal_number) {
    if (g_temporary_set != 0) unlink(g_temporary);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

int write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return 0;
}

// mkstemp makes the file private; an answer file gets the mode any new file would.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<std::string> write_file_atomically(const std::string& path,
                                                 std::string_view content) {
    const std::string directory = directory_of(path);
    const std::string pattern = directory + "/." + base_name_of(path) + ".XXXXXX";
    if (pattern.size() >= sizeof g_temporary) return std::string(std::strerror(ENAMETOOLONG));
    std::memcpy(g_temporary, pattern.c_str(), pattern.size() + 1);

    const int fd = mkostemp(g_temporary, O_CLOEXEC);
    if (fd < 0) return std::string(std::strerror(errno));
    g_temporary_set = 1;

    int error = write_all(fd, content);
    if (error == 0 && fchmod(fd, new_file_mode()) != 0) error = errno;
    // Flushed to the device before the rename, so that a crash cannot leave the new name on a
    // file whose data never arrived. A file system that has no flush to offer (EINVAL) holds
    // the data as well as it can already.
    if (error == 0 && fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && rename(g_temporary, path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(g_temporary);
        g_temporary_set = 0;
        return std::string(std::strerror(error));
    }
    g_temporary_set = 0;

    // The rename itself is durable once the directory is flushed; a directory that cannot be
    // opened or flushed still holds the complete file.
    const int directory_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory_fd >= 0) {
        fsync(directory_fd);
        close(directory_fd);
    }
    return std::nullopt;
}

void remove_temporary_files_on_signals() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal_number, remove_temporary_and_end);
}

}  // namespace tarvelix::kat
