// SPDX-License-Identifier: MIT
// The system interface on Windows: names widened from UTF-8 at each call, descriptors of the C
// runtime in binary mode, console control events in place of signals.
#include <windows.h>
// After windows.h, which the C runtime's headers below lean on.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <thread>

#include "system.h"

namespace tarvelix::system {

namespace {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// errno for the system's own error codes, as the C runtime maps those it meets itself.
int errno_of(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        default:
            return EIO;
    }
}

int fail_with_last_error() {
    errno = errno_of(GetLastError());
    return -1;
}

constexpr int kOpenFlags = _O_BINARY | _O_NOINHERIT;

// An open handle on what path names, for asking about it; INVALID_HANDLE_VALUE when nothing
// can be opened there. Folders open too (FILE_FLAG_BACKUP_SEMANTICS).
HANDLE open_to_ask(const std::string& path, DWORD extra_flags) {
    return CreateFileW(wide(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | extra_flags, nullptr);
}

FileKind kind_of_handle(HANDLE handle, std::uint64_t* size = nullptr) {
    if (GetFileType(handle) != FILE_TYPE_DISK) return FileKind::kOther;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) return FileKind::kOther;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::kOther;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::kDirectory;
    if (size != nullptr) *size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    return FileKind::kRegular;
}

FileKind kind_of_name(const std::string& path, DWORD extra_flags, std::uint64_t* size = nullptr) {
    const HANDLE handle = open_to_ask(path, extra_flags);
    if (handle == INVALID_HANDLE_VALUE) {
        fail_with_last_error();
        return FileKind::kMissing;
    }
    const FileKind kind = kind_of_handle(handle, size);
    CloseHandle(handle);
    return kind;
}

// Taken by InterruptsHeld and by the console control handler, which Windows runs in a thread
// of its own: the handler waits until what it would clean up is whole.
SRWLOCK g_interrupt_lock = SRWLOCK_INIT;
void (*g_cleanup)() = nullptr;

BOOL WINAPI run_cleanup(DWORD) {
    AcquireSRWLockExclusive(&g_interrupt_lock);
    if (g_cleanup != nullptr) g_cleanup();
    ReleaseSRWLockExclusive(&g_interrupt_lock);
    return FALSE;  // on to the default handler, which ends the process
}

}  // namespace

int open_for_reading(const std::string& path) {
    const int fd = _wopen(wide(path).c_str(), _O_RDONLY | kOpenFlags);
    // A folder cannot be opened as a file here; it is refused as POSIX refuses to read one.
    if (fd < 0 && errno == EACCES && kind_of(path) == FileKind::kDirectory) errno = EISDIR;
    return fd;
}

int open_for_writing_into(const std::string& path) {
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_TRUNC | kOpenFlags);
}

namespace {

// make_temporary_file with more flags for _wopen.
int create_unique(std::string& pattern, int flags) {
    if (pattern.size() < 6 || pattern.compare(pattern.size() - 6, 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::minstd_rand random(seed());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        for (std::size_t i = pattern.size() - 6; i < pattern.size(); ++i)
            pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
        const int fd =
            _wopen(wide(pattern).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | kOpenFlags | flags,
                   _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

int make_temporary_file(std::string& pattern) {
    return create_unique(pattern, 0);
}

int anonymous_temporary_file() {
    // Deleted by the system when its last descriptor closes.
    std::string name = temporary_directory() + "\\.tarvelix-XXXXXX";
    return create_unique(name, _O_TEMPORARY | _O_SHORT_LIVED);
}

std::string temporary_directory() {
    if (const char* directory = std::getenv("TMPDIR"); directory != nullptr && *directory != '\0')
        return directory;
    wchar_t buffer[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, buffer);
    if (size == 0 || size > MAX_PATH) return ".";
    std::wstring directory(buffer, size);
    if (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/'))
        directory.pop_back();
    return narrow(directory);
}

std::string directory_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (slash == std::string::npos) return drive ? path.substr(0, 2) : ".";
    if (slash == 0 || (drive && slash == 2)) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

int give_default_permissions(int) {
    return 0;  // a new file's access comes from its folder's
}

long long write_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
    if (_lseeki64(fd, static_cast<long long>(offset), SEEK_SET) < 0) return -1;
    return write_bytes(fd, data, size);
}

int resize(int fd, std::uint64_t size) {
    const errno_t error = _chsize_s(fd, static_cast<long long>(size));
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int flush_to_device(int fd) {
    if (_commit(fd) != 0 && errno != EBADF && errno != EINVAL) return -1;
    return 0;
}

void flush_directory(const std::string&) {}  // MoveFileEx's write-through makes it last

int replace_file(const std::string& from, const std::string& to) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return fail_with_last_error();
}

int remove_file(const std::string& path) {
    return _wunlink(wide(path).c_str());
}

int close_file(int fd) {
    return _close(fd);
}

// The C runtime counts in unsigned int; a gibibyte at a time is a short read or write.
unsigned chunk_of(std::size_t size) {
    return static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
}

long long read_bytes(int fd, void* buffer, std::size_t size) {
    return _read(fd, buffer, chunk_of(size));
}

long long write_bytes(int fd, const void* data, std::size_t size) {
    return _write(fd, data, chunk_of(size));
}

long long seek(int fd, long long offset, int whence) {
    return _lseeki64(fd, offset, whence);
}

FileKind kind_of(const std::string& path, std::uint64_t* size) {
    return kind_of_name(path, 0, size);
}

FileKind kind_of_link(const std::string& path) {
    return kind_of_name(path, FILE_FLAG_OPEN_REPARSE_POINT);
}

FileKind kind_of(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return FileKind::kMissing;
    return kind_of_handle(handle);
}

bool same_file(const std::string& a, const std::string& b) {
    const HANDLE first = open_to_ask(a, 0);
    if (first == INVALID_HANDLE_VALUE) return false;
    const HANDLE second = open_to_ask(b, 0);
    BY_HANDLE_FILE_INFORMATION x, y;
    const bool same = second != INVALID_HANDLE_VALUE && GetFileInformationByHandle(first, &x) &&
                      GetFileInformationByHandle(second, &y) &&
                      x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
                      x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
    CloseHandle(first);
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    return same;
}

std::optional<std::uint64_t> regular_file_size(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || kind_of_handle(handle) != FileKind::kRegular ||
        !GetFileSizeEx(handle, &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool is_pipe(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_PIPE;
}

bool is_terminal(int fd) {
    // _isatty also says yes for NUL and serial ports; a console answers GetConsoleMode.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

std::optional<std::size_t> terminal_columns(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (columns <= 0) return std::nullopt;
    return static_cast<std::size_t>(columns);
}

std::size_t pipe_atomic_bytes() {
    return 4096;  // what a pipe's buffer holds at the least; Windows names no such bound
}

bool is_open(int fd) {
    return _get_osfhandle(fd) != -1;
}

int open_null_device(bool for_writing) {
    return _wopen(L"NUL", (for_writing ? _O_WRONLY : _O_RDONLY) | kOpenFlags);
}

void expect_sequential_reading(int) {}  // the cache manager sees sequential reads by itself

int open_for_reading(const std::string& path, bool) {
    return open_for_reading(path);  // named pipes and leases are not in the way of an open here
}

int read_as_usual(int) {
    return 0;
}

long long read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (ReadFile(handle, buffer, chunk_of(size), &got, &at)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return fail_with_last_error();
}

namespace {

// File times count 100 ns from 1601; only differences and comparisons matter here.
std::int64_t nanoseconds(const FILETIME& t) {
    return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) *
           100;
}

// NTFS keeps the last write time lazily, and FAT to 2 s.
constexpr std::int64_t kSameTimeNanoseconds = 2'000'000'000;

}  // namespace

bool stamp_of(int fd, FileStamp& stamp) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) {
        fail_with_last_error();
        return false;
    }
    const std::int64_t written = nanoseconds(info.ftLastWriteTime);
    stamp = {(std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow, written, written};
    return true;
}

bool changed_lately(const FileStamp& stamp) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return stamp.changed_ns > nanoseconds(now) - kSameTimeNanoseconds;
}

const std::uint8_t* map_for_reading(int, std::uint64_t, std::size_t) {
    return nullptr;  // files are read: a fault in a view would need structured exceptions
}

void unmap(const std::uint8_t*, std::size_t) {}

void catch_map_faults() {}

bool call_catching_map_faults(void (*call)(void*), void* context, const void**) {
    call(context);  // nothing is mapped
    return true;
}

void end_by_fault() {
    std::abort();
}

bool address_space_free(std::size_t bytes) {
    void* probe = VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) return false;
    VirtualFree(probe, 0, MEM_RELEASE);
    return true;
}

std::size_t descriptor_limit() {
    // The C runtime's table of descriptors, which _open fills; handles themselves have no limit
    // a program meets.
    return 2048;
}

std::size_t descriptors_open(std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t fd = 0; fd < limit; ++fd)
        if (is_open(static_cast<int>(fd))) ++count;
    return count;
}

bool text_differs_from_binary() {
    return true;
}

void binary_standard_streams() {
    for (const int fd : {0, 1, 2})
        _setmode(fd, _O_BINARY);
}

void on_interrupt(void (*cleanup)()) {
    AcquireSRWLockExclusive(&g_interrupt_lock);
    g_cleanup = cleanup;
    ReleaseSRWLockExclusive(&g_interrupt_lock);
    SetConsoleCtrlHandler(run_cleanup, TRUE);
}

void remove_file_in_handler(const char* path) {
    _wunlink(wide(path).c_str());  // the handler is an ordinary thread here
}

InterruptsHeld::InterruptsHeld() : saved_{} {
    AcquireSRWLockExclusive(&g_interrupt_lock);
}

InterruptsHeld::~InterruptsHeld() {
    ReleaseSRWLockExclusive(&g_interrupt_lock);
}

TerminationHeld::TerminationHeld() : saved_{} {
    AcquireSRWLockExclusive(&g_interrupt_lock);
}

TerminationHeld::~TerminationHeld() {
    ReleaseSRWLockExclusive(&g_interrupt_lock);
}

namespace {

void (*g_last_words)() = nullptr;

BOOL WINAPI say_last_words(DWORD) {
    if (g_last_words != nullptr) g_last_words();
    return FALSE;  // on to the handlers before, and the default one, which ends the process
}

}  // namespace

void before_ending_by_signal(void (*last_words)()) {
    g_last_words = last_words;
    SetConsoleCtrlHandler(say_last_words, TRUE);
}

bool terminal_takes_escapes(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void wait_for_interrupt() {
    for (;;)
        Sleep(INFINITE);
}

bool locale_is_utf8() {
    // The C runtime (msvcrt) has no UTF-8 locale: its multibyte functions cannot read one.
    return false;
}

int column_width(char32_t c) {
    // The C runtime has no wcwidth: the ranges that take no column (combining marks, joiners)
    // and two (East Asian wide and full-width forms), as Unicode's tables give them.
    const auto in = [c](char32_t low, char32_t high) { return c >= low && c <= high; };
    if (c < 0x20 || in(0x7F, 0x9F)) return -1;
    if (in(0x0300, 0x036F) || in(0x0483, 0x0489) || in(0x0591, 0x05BD) || in(0x0610, 0x061A) ||
        in(0x064B, 0x065F) || in(0x200B, 0x200F) || in(0x20D0, 0x20FF) || in(0xFE00, 0xFE0F) ||
        in(0xFE20, 0xFE2F))
        return 0;
    if (in(0x1100, 0x115F) || in(0x2E80, 0x303E) || in(0x3041, 0x33FF) || in(0x3400, 0x4DBF) ||
        in(0x4E00, 0x9FFF) || in(0xA000, 0xA4CF) || in(0xAC00, 0xD7A3) || in(0xF900, 0xFAFF) ||
        in(0xFE30, 0xFE4F) || in(0xFF00, 0xFF60) || in(0xFFE0, 0xFFE6) || in(0x1F300, 0x1F64F) ||
        in(0x1F900, 0x1F9FF) || in(0x20000, 0x3FFFD))
        return 2;
    return 1;
}

bool own_descriptor_table() {
    // The C runtime's table and the handle table are the process's.
    return false;
}

void one_heap_for_all_threads() {
    // The C runtime's heap is the process's.
}

unsigned processors_available() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    return std::max(1u, std::thread::hardware_concurrency());
}

void hold_for_test(const std::string& path, const std::string& said) {
    const std::string part = path + ".held.part";
    const int fd = _wopen(wide(part).c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | kOpenFlags,
                          _S_IREAD | _S_IWRITE);
    if (fd < 0) std::abort();
    if (write_bytes(fd, said.data(), said.size()) != static_cast<long long>(said.size()))
        std::abort();
    _close(fd);
    if (!MoveFileExW(wide(part).c_str(), wide(path + ".held").c_str(), MOVEFILE_REPLACE_EXISTING))
        std::abort();
    // The removal is the wait's end: it fails until the test has made the file and closed it.
    const std::wstring go = wide(path + ".go");
    while (!DeleteFileW(go.c_str()))
        Sleep(1);
}

}  // namespace tarvelix::system
