// SPDX-License-Identifier: MIT
// The system interface on POSIX systems (Linux first).
#include <dirent.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__linux__) && __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <thread>

#include "system.h"

namespace tarvelix::system {

namespace {

FileKind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::kRegular;
    if (S_ISDIR(mode)) return FileKind::kDirectory;
    return FileKind::kOther;
}

void (*g_cleanup)() = nullptr;

extern "C" void run_cleanup_and_end(int signal_number) {
    if (g_cleanup != nullptr) g_cleanup();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The signals whose default action ends the process and that come from outside it; the ones a
// fault or the program's own write raises (SIGSEGV, SIGBUS, SIGPIPE, SIGXFSZ) act as ever.
sigset_t termination_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPROF,
                             SIGVTALRM, SIGXCPU, SIGIO})
        sigaddset(&set, signal);
#ifdef SIGPWR
    sigaddset(&set, SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
#endif
    return set;
}

}  // namespace

int open_for_reading(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

int open_for_writing_into(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
}

int make_temporary_file(std::string& pattern) {
    return mkostemp(pattern.data(), O_CLOEXEC);
}

int anonymous_temporary_file() {
    const std::string directory = temporary_directory();
    const int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without unnamed files: a named one, removed at once.
    std::string name = directory + "/.tarvelix-XXXXXX";
    const int named = make_temporary_file(name);
    if (named >= 0) unlink(name.c_str());
    return named;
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

int give_default_permissions(int fd) {
    // mkostemp makes the file private; a finished output gets the mode any new file gets.
    const mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask);
}

long long write_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    ssize_t put = 0;
    do {
        put = pwrite(fd, data, size, static_cast<off_t>(offset));
    } while (put < 0 && errno == EINTR);
    return put;
}

int resize(int fd, std::uint64_t size) {
    return ftruncate(fd, static_cast<off_t>(size));
}

int flush_to_device(int fd) {
    if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) return -1;
    return 0;
}

void flush_directory(const std::string& directory) {
    // A directory that cannot be opened or flushed still holds the complete file.
    const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int replace_file(const std::string& from, const std::string& to) {
    return rename(from.c_str(), to.c_str());
}

int remove_file(const std::string& path) {
    return unlink(path.c_str());
}

int close_file(int fd) {
    return close(fd);
}

long long read_bytes(int fd, void* buffer, std::size_t size) {
    return read(fd, buffer, size);
}

long long write_bytes(int fd, const void* data, std::size_t size) {
    return write(fd, data, size);
}

long long seek(int fd, long long offset, int whence) {
    return lseek(fd, static_cast<off_t>(offset), whence);
}

FileKind kind_of(const std::string& path, std::uint64_t* size) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return FileKind::kMissing;
    const FileKind kind = kind_of_mode(st.st_mode);
    if (kind == FileKind::kRegular && size != nullptr)
        *size = static_cast<std::uint64_t>(st.st_size);
    return kind;
}

FileKind kind_of_link(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? kind_of_mode(st.st_mode) : FileKind::kMissing;
}

FileKind kind_of(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 ? kind_of_mode(st.st_mode) : FileKind::kMissing;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<std::uint64_t> regular_file_size(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

bool is_pipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool is_terminal(int fd) {
    return isatty(fd) == 1;
}

std::optional<std::size_t> terminal_columns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
}

std::size_t pipe_atomic_bytes() {
    return PIPE_BUF;
}

bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

int open_null_device(bool for_writing) {
    return open("/dev/null", (for_writing ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
}

void expect_sequential_reading(int fd) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

int open_for_reading(const std::string& path, bool without_waiting) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | (without_waiting ? O_NONBLOCK : 0));
}

int read_as_usual(int fd) {
    // Opened without waiting, a pipe may have no writer yet, where a read would return the end
    // of file at once. Until a writer has come, poll waits: a pipe's reader hears of a hang-up
    // only from a writer it has seen (Linux).
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        pollfd wait_for{fd, POLLIN, 0};
        while (poll(&wait_for, 1, -1) < 0 && errno == EINTR) {
        }
    }
    const int flags = fcntl(fd, F_GETFL);
    return flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0 ? -1 : 0;
}

long long read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    ssize_t got;
    do {
        got = pread(fd, buffer, size, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    return got;
}

namespace {

// A change made within this long of a stat may carry the change time that stat saw: a file's
// times come from a clock that moves on at each timer tick, cut to the file system's own unit
// (up to 2 s), and only Linux from 6.13 gives a change after a stat a time of its own.
constexpr std::int64_t kSameTimeNanoseconds = 2'000'000'000;

std::int64_t nanoseconds(const timespec& t) {
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

bool stamp_of(int fd, FileStamp& stamp) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    stamp = {static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_ctim),
             nanoseconds(st.st_mtim)};
    return true;
}

bool changed_lately(const FileStamp& stamp) {
    timespec now{};
    return clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0 ||
           stamp.changed_ns > nanoseconds(now) - kSameTimeNanoseconds;
}

const std::uint8_t* map_for_reading(int fd, std::uint64_t offset, std::size_t bytes) {
    void* map = mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(offset));
    return map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map);
}

void unmap(const std::uint8_t* mapped, std::size_t bytes) {
    munmap(const_cast<std::uint8_t*>(mapped), bytes);
}

namespace {

// Where a thread in a guarded call goes back to when a mapped page faults, and the address.
thread_local sigjmp_buf* t_recover = nullptr;
thread_local void* t_fault = nullptr;

void on_bus_error(int, siginfo_t* info, void*) {
    // A code of zero or below says a process sent the signal (kill, sigqueue, tgkill), which no
    // other process can forge into a fault's: that, like a fault outside a guarded call, is not
    // a mapped file's, and ends the process as the default action would, without this handler.
    // A fault returns to the access, which faults again; a sent signal is sent again.
    if (t_recover == nullptr || info->si_code <= 0) {
        signal(SIGBUS, SIG_DFL);
        if (info->si_code <= 0) raise(SIGBUS);
        return;
    }
    t_fault = info->si_addr;
    siglongjmp(*t_recover, 1);
}

}  // namespace

void catch_map_faults() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        // SA_NODEFER: the jump out leaves the signal unblocked, so sigsetjmp need not save the
        // mask (a system call every round).
        action.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        return sigaction(SIGBUS, &action, nullptr) == 0;
    }();
    static_cast<void>(installed);
}

bool call_catching_map_faults(void (*call)(void*), void* context, const void** fault) {
    sigjmp_buf recover;
    if (sigsetjmp(recover, 0) != 0) {
        t_recover = nullptr;
        *fault = t_fault;
        return false;
    }
    t_recover = &recover;
    call(context);
    t_recover = nullptr;
    return true;
}

void end_by_fault() {
    signal(SIGBUS, SIG_DFL);
    raise(SIGBUS);
    std::abort();
}

bool address_space_free(std::size_t bytes) {
    void* probe =
        mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, bytes);
    return true;
}

namespace {

// Beyond any table a program could fill: keeps its callers' arithmetic in range.
constexpr std::size_t kManyDescriptors = std::size_t{1} << 20;

}  // namespace

std::size_t descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > kManyDescriptors)
        return kManyDescriptors;
    return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t descriptors_open(std::size_t limit) {
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return 3;  // no /proc: the standard streams, which are always open
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] != '.' && fd != dirfd(dir) && static_cast<std::size_t>(fd) < limit)
            ++count;
    }
    closedir(dir);
    return count;
}

bool text_differs_from_binary() {
    return false;
}

void binary_standard_streams() {}  // bytes are bytes here

void on_interrupt(void (*cleanup)()) {
    g_cleanup = cleanup;
    for (const int signal_number : kInterrupts)
        std::signal(signal_number, run_cleanup_and_end);
}

void remove_file_in_handler(const char* path) {
    unlink(path);
}

static_assert(sizeof(sigset_t) <= 128 && alignof(sigset_t) <= 8);

namespace {

// The saved mask lives in storage the header sizes without naming sigset_t; the storage is
// aligned for it (checked above), which a cast through void says to every target's compiler.
sigset_t* saved_mask(unsigned char* storage) {
    return static_cast<sigset_t*>(static_cast<void*>(storage));
}

}  // namespace

InterruptsHeld::InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : kInterrupts)
        sigaddset(&held, signal_number);
    pthread_sigmask(SIG_BLOCK, &held, saved_mask(saved_));
}

InterruptsHeld::~InterruptsHeld() {
    pthread_sigmask(SIG_SETMASK, saved_mask(saved_), nullptr);
}

TerminationHeld::TerminationHeld() {
    static const sigset_t signals = termination_signals();
    pthread_sigmask(SIG_BLOCK, &signals, saved_mask(saved_));
}

TerminationHeld::~TerminationHeld() {
    pthread_sigmask(SIG_SETMASK, saved_mask(saved_), nullptr);
}

namespace {

void (*g_last_words)() = nullptr;

// SA_RESETHAND has put the default action back, and SA_NODEFER left the signal unblocked for
// raise.
extern "C" void say_last_words_and_end(int signal_number) {
    if (g_last_words != nullptr) g_last_words();
    raise(signal_number);
}

}  // namespace

void before_ending_by_signal(void (*last_words)()) {
    g_last_words = last_words;
    for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
        struct sigaction old {};
        if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = say_last_words_and_end;
        action.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

bool terminal_takes_escapes(int) {
    return true;
}

void wait_for_interrupt() {
    for (;;)
        pause();
}

bool locale_is_utf8() {
    return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

int column_width(char32_t c) {
    return wcwidth(static_cast<wchar_t>(c));
}

// ThreadSanitizer keeps one record per descriptor number for the whole process: two threads
// using the same number in tables of their own would look to it like threads racing on one file.
#if defined(__SANITIZE_THREAD__)
#define TARVELIX_SHARED_DESCRIPTORS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARVELIX_SHARED_DESCRIPTORS 1
#endif
#endif

bool own_descriptor_table() {
#if defined(__linux__) && defined(SYS_close_range) && defined(CLOSE_RANGE_UNSHARE) && \
    !defined(TARVELIX_SHARED_DESCRIPTORS)
    // One call: the table is copied only up to the descriptors kept, and the copy closes nothing
    // in the table the other threads go on using.
    return syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_UNSHARE) == 0;
#else
    return false;
#endif
}

void one_heap_for_all_threads() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 1);
#endif
}

unsigned processors_available() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

void hold_for_test(const std::string& path, const std::string& said) {
    int fd = open_for_writing_into(path);
    if (fd < 0) std::abort();
    if (write_bytes(fd, said.data(), said.size()) != static_cast<long long>(said.size()))
        std::abort();
    close_file(fd);
    fd = open_for_reading(path);
    if (fd < 0) std::abort();
    char drained[64];
    while (read_bytes(fd, drained, sizeof drained) > 0) {
    }
    close_file(fd);
}

}  // namespace tarvelix::system
