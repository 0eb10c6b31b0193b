// SPDX-License-Identifier: MIT
#include "atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "write_all.h"

namespace tarvelix::common {

namespace {

// The temporary files that exist, for the signal handler: a handler can know them only through
// names the whole program sees. A slot is claimed (kFilling), its name written, then published
// (kSet); the handler reads only published slots.
enum SlotState : int { kFree, kFilling, kSet };
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
Slot g_slots[kMaxTemporaryFiles];

extern "C" void remove_temporaries_and_end(int signal_number) {
    for (Slot& slot : g_slots)
        if (slot.state.load() == kSet) unlink(slot.path);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// A slot holding path, or -1 when all are taken or the name does not fit.
int publish(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (std::size_t i = 0; i < kMaxTemporaryFiles; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].state.store(kSet);
        return static_cast<int>(i);
    }
    return -1;
}

void withdraw(int slot) {
    if (slot >= 0) g_slots[slot].state.store(kFree);
}

// Holds SIGINT, SIGTERM and SIGHUP back for as long as it lives.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&held, signal_number);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t before_;
};

std::size_t published_count() {
    std::size_t count = 0;
    for (const Slot& slot : g_slots)
        count += slot.state.load() == kSet;
    return count;
}

// The testing hold: see kHoldTemporaryVariable.
void hold_if_asked(const std::string& temporary) {
    const char* wanted = std::getenv(kHoldTemporaryVariable);
    if (wanted == nullptr) return;
    write_all(2, "holding " + temporary + "\n");
    if (published_count() < std::strtoul(wanted, nullptr, 10)) return;
    for (;;)
        pause();
}

// mkostemp makes the file private; a finished output gets the mode any new file gets.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Whether path names something that rename() must not replace: a device, a named pipe or a
// socket, named directly or through symbolic links. Nothing there, a regular file, a directory
// (refused by check_placeable) or a link to nothing is not.
bool is_written_into(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string temporary_directory() {
    const char* directory = std::getenv("TMPDIR");
    return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushed so that a rename in it lasts; a directory that cannot be opened or flushed still
// holds the complete file.
void sync_directory(const std::string& directory) {
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    ::close(fd);
}

}  // namespace

AtomicFile::AtomicFile(std::string destination)
    : destination_(std::move(destination)),
      directory_(directory_of(destination_)),
      written_into_(is_written_into(destination_)) {
    check_placeable();
    // Beside a device such as /dev/null there is nowhere to write (and as a rule no right to).
    if (written_into_) directory_ = temporary_directory();
    // A short name of its own rather than the destination's with a suffix, so that it fits in
    // the directory whatever the length of the destination's name.
    std::string pattern = directory_ + "/.tarvelix-XXXXXX";
    int error = 0;
    {
        // Made and published with the signals held, so that none can end the process between
        // the two and leave a file the handler does not know.
        const SignalsHeld held;
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            error = errno;
        } else {
            temporary_ = std::move(pattern);
            slot_ = publish(temporary_);
            if (slot_ < 0) error = temporary_.size() >= PATH_MAX ? ENAMETOOLONG : EMFILE;
        }
    }
    if (error == 0 && fchmod(fd_, new_file_mode()) != 0) error = errno;
    if (error != 0) {
        discard();
        fail(error);
    }
    hold_if_asked(temporary_);
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!committed_ && !temporary_.empty()) unlink(temporary_.c_str());
    withdraw(slot_);
    slot_ = -1;
}

void AtomicFile::fail(int error) const {
    throw FileError{destination_, std::strerror(error)};
}

void AtomicFile::append(std::span<const std::uint8_t> bytes) {
    write_at(size_, bytes);
}

void AtomicFile::append(std::string_view text) {
    append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void AtomicFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (put < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
        offset += static_cast<std::uint64_t>(put);
        if (offset > size_) size_ = offset;
    }
}

void AtomicFile::resize(std::uint64_t size) {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) fail(errno);
    size_ = size;
}

void AtomicFile::close() {
    if (fd_ < 0) return;
    // Flushed before the rename, so that a crash cannot leave the new name on a file whose data
    // never arrived.
    if (fsync(fd_) != 0 && errno != EINVAL && errno != ENOTSUP) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail(errno);
}

void AtomicFile::check_placeable() const {
    // rename() can put a file in place of anything but a directory; a destination written into
    // must still be there to be opened.
    struct stat st;
    if (written_into_) {
        if (stat(destination_.c_str(), &st) != 0) fail(errno);
        if (S_ISDIR(st.st_mode)) fail(EISDIR);
        return;
    }
    if (lstat(destination_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(EISDIR);
}

void AtomicFile::write_into_destination() {
    const int in = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail(errno);
    // Opening a named pipe waits for its reader, as a shell's redirection does.
    const int out = open(destination_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        fail(error);
    }
    constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    const auto chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    int error = 0;
    for (;;) {
        const ssize_t got = read_some(in, chunk.get(), kChunkBytes);
        if (got <= 0) {
            if (got < 0) error = errno;
            break;
        }
        error = write_all(out, {chunk.get(), static_cast<std::size_t>(got)});
        if (error != 0) break;
    }
    ::close(in);
    if (::close(out) != 0 && error == 0) error = errno;
    if (error != 0) fail(error);
}

void AtomicFile::commit() {
    close();
    if (written_into_) {
        write_into_destination();
        discard();
        temporary_.clear();
        committed_ = true;
        return;
    }
    if (rename(temporary_.c_str(), destination_.c_str()) != 0) fail(errno);
    committed_ = true;
    withdraw(slot_);
    slot_ = -1;
    sync_directory(directory_);
}

void commit_all(std::span<AtomicFile* const> files) {
    for (AtomicFile* file : files)
        file->close();
    for (const AtomicFile* file : files)
        file->check_placeable();
    for (AtomicFile* file : files)
        file->commit();
}

std::optional<std::string> write_file_atomically(const std::string& path,
                                                 std::string_view content) {
    try {
        AtomicFile file(path);
        file.append(content);
        file.commit();
    } catch (const FileError& e) {
        return e.reason;
    }
    return std::nullopt;
}

void remove_temporary_files_on_signals() {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal_number, remove_temporaries_and_end);
}

}  // namespace tarvelix::common
