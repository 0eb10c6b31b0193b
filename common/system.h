// SPDX-License-Identifier: MIT
// What the tools need of the operating system and what differs between systems: opening files
// by name, temporary files, putting a finished file in place, what kind of thing a name is,
// interrupts, the processors a process may use and the terminal's width. system_posix.cpp and
// system_windows.cpp implement it; the tools include no system header of their own for these.
//
// Names are UTF-8 everywhere (on Windows they are widened at the call). Descriptors are the C
// library's, opened in binary mode and not inherited by child processes. Functions that can
// fail return -1 (or false) and leave the reason in errno, as the POSIX calls they stand for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelix::system {

// ---------------------------------------------------------------------------------------------
// Files

// A descriptor reading path, or -1.
int open_for_reading(const std::string& path);
// A descriptor writing into path from its start, which it empties, or -1: for a destination
// that is written into rather than replaced (a device, a named pipe). Never makes a terminal
// the controlling one.
int open_for_writing_into(const std::string& path);
// Creates a new file from pattern, whose last six characters are XXXXXX and are replaced by
// the name made: a descriptor reading and writing it, or -1. The file is private until
// give_default_permissions.
int make_temporary_file(std::string& pattern);
// A file for scratch data that nobody else sees and that goes when closed, or -1.
int anonymous_temporary_file();
// The folder for temporary files: TMPDIR, else the system's own.
std::string temporary_directory();
// The folder part of path, "." when it has none; both '/' and, on Windows, '\' separate.
std::string directory_of(const std::string& path);

// Gives the file the permissions any file newly made by the process gets.
int give_default_permissions(int fd);
// Writes all of size bytes at offset without moving anything else; the bytes written or -1.
long long write_at(int fd, const void* data, std::size_t size, std::uint64_t offset);
// Makes the file size bytes long.
int resize(int fd, std::uint64_t size);
// Flushes the file's data to the device. A file that has no flush to offer (a pipe, a device)
// is not an error.
int flush_to_device(int fd);
// Flushes the folder, so that a rename in it lasts; nothing where folders need no flush.
void flush_directory(const std::string& directory);
// Puts the file from in place of to, replacing any file there, in one step.
int replace_file(const std::string& from, const std::string& to);
int remove_file(const std::string& path);

int close_file(int fd);
// read(2) and write(2) with a count of any size (the system may do less): the bytes moved, or
// -1.
long long read_bytes(int fd, void* buffer, std::size_t size);
long long write_bytes(int fd, const void* data, std::size_t size);
// lseek with a 64-bit offset on every system; whence is SEEK_SET, SEEK_CUR or SEEK_END.
long long seek(int fd, long long offset, int whence);

enum class FileKind { kMissing, kRegular, kDirectory, kOther };
// What path names, following symbolic links; kMissing, with errno, also when it cannot be
// looked at. For a regular file, its size goes to size where asked.
FileKind kind_of(const std::string& path, std::uint64_t* size = nullptr);
// The same without following a final symbolic link (a link is kOther).
FileKind kind_of_link(const std::string& path);
FileKind kind_of(int fd);
// Whether the two names reach the same file.
bool same_file(const std::string& a, const std::string& b);
// The size of the regular file fd reads; nullopt for anything else (a pipe, a device).
std::optional<std::uint64_t> regular_file_size(int fd);
// Whether fd is a pipe (a FIFO on POSIX).
bool is_pipe(int fd);
// Whether fd is a terminal (a console on Windows).
bool is_terminal(int fd);
// The width of the terminal fd writes to, in columns; nullopt when it does not say.
std::optional<std::size_t> terminal_columns(int fd);
// The most bytes one write puts into a pipe whole, never interleaved with another writer's
// (PIPE_BUF).
std::size_t pipe_atomic_bytes();
// Whether descriptor fd is open.
bool is_open(int fd);
// Opens the null device for reading or writing, taking the lowest free descriptor.
int open_null_device(bool for_writing);
// Tells the system that fd will be read from start to end once.
void expect_sequential_reading(int fd);

// ---------------------------------------------------------------------------------------------
// Reading files to hash them

// open_for_reading that, with without_waiting, returns at once where an open would wait: for
// a named pipe's writer, or for a lease another process holds on a regular file (which fails
// with EWOULDBLOCK). Windows has neither wait in its file names and opens as ever.
int open_for_reading(const std::string& path, bool without_waiting);
// Makes a descriptor opened without waiting read as any other: one of a named pipe waits first
// until a writer has come, since until then a read would say the end of file. 0, or -1.
int read_as_usual(int fd);
// One read of at most size bytes at offset, which moves no other reader; retried when a
// signal interrupts it. The bytes read, or -1.
long long read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// What the status of a regular file says of its bytes: a write or a cut changes one of these,
// unless the change before the stamp came so lately that the next may carry the same times.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t changed_ns = 0;   // the status change time, where the system keeps one
    std::int64_t modified_ns = 0;  // the last write
    bool operator==(const FileStamp&) const = default;
};
// The stamp of the file fd reads; false, with errno, when it cannot be had.
bool stamp_of(int fd, FileStamp& stamp);
// Whether the stamp's file changed so lately that another change may leave its times as they
// are: file times come from a coarse clock, cut to the file system's own unit.
bool changed_lately(const FileStamp& stamp);

// Maps bytes of the file fd reads from offset (a multiple of the page size) for reading; null
// where the system refuses it, or where mappings are not used (Windows, where the file is read).
const std::uint8_t* map_for_reading(int fd, std::uint64_t offset, std::size_t bytes);
void unmap(const std::uint8_t* mapped, std::size_t bytes);
// Calls call(context) so that a fault of a mapped page in it (a file cut under its mapping)
// returns false, with the faulting address in fault, rather than ending the process. call must
// hold no lock and allocate nothing, as it is left half-way. catch_map_faults, called once
// before any mapping, sets up the catch.
void catch_map_faults();
bool call_catching_map_faults(void (*call)(void*), void* context, const void** fault);
// Ends the process for a fault outside any mapped file, as the fault itself would have.
[[noreturn]] void end_by_fault();

// Whether bytes of address space are free to be had now (a limit on it, ulimit -v, may stop
// the process far sooner than memory runs short).
bool address_space_free(std::size_t bytes);

// How many descriptors the process may have open at once; huge where nothing limits them.
std::size_t descriptor_limit();
// How many of the descriptors below limit are open now.
std::size_t descriptors_open(std::size_t limit);
// Gives the calling thread a descriptor table of its own that holds only standard input, output
// and error, so that its opens and closes no longer take turns with the other threads' at the
// process's table (every open and close locks the table it changes). What it opens from then on
// is open in no other thread; the limit applies to each table alone. Says whether it did (Linux
// 5.9 or later, where no seccomp rule refuses it); elsewhere the table stays shared.
bool own_descriptor_table();
// Keeps the allocations of every thread in the one heap the process starts with. The C library
// of GNU systems otherwise gives a thread that allocates or frees its own arena, a reservation
// of 64 MiB of address space on 64-bit targets, which a limit on it (ulimit -v) counts in full.
void one_heap_for_all_threads();

// Whether the system tells text files from binary ones (Windows): there checksum tools mark
// files read as binary with '*' unless told otherwise.
bool text_differs_from_binary();

// ---------------------------------------------------------------------------------------------
// The process

// Standard input and output carry bytes as they are: Windows would otherwise turn LF into
// CRLF on output and end input at the first Ctrl-Z.
void binary_standard_streams();

// Runs cleanup when an interrupt ends the process (SIGINT, SIGTERM or SIGHUP on POSIX; Ctrl-C,
// Ctrl-Break, closing the console, logoff or shutdown on Windows), which then ends as the
// interrupt would have ended it. cleanup must be safe in a signal handler: it may call
// remove_file_in_handler and read atomics, nothing else.
void on_interrupt(void (*cleanup)());
// remove_file for an interrupt's cleanup.
void remove_file_in_handler(const char* path);
// Keeps interrupts from running their cleanup for as long as it lives, so that the cleanup
// never sees a state half made.
class InterruptsHeld {
  public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    alignas(8) unsigned char saved_[128];
};
// Holds back in the calling thread, for as long as it lives, every signal that another process
// sends to end this one (a hang-up, an interrupt, a termination, a timer's, the real-time
// ones); they act once it is gone. A thread started meanwhile holds them back for good. The
// ones a fault or the program's own write raises act as ever. On Windows, the console's control
// events wait, as under InterruptsHeld.
class TerminationHeld {
  public:
    TerminationHeld();
    ~TerminationHeld();
    TerminationHeld(const TerminationHeld&) = delete;
    TerminationHeld& operator=(const TerminationHeld&) = delete;

  private:
    alignas(8) unsigned char saved_[128];
};
// Runs last_words (safe in a signal handler: write_bytes and atomics only) when a hang-up,
// interrupt, quit or termination ends the process, where the process was started with its
// default action; it then ends as it would have. On Windows, for the console's control events.
void before_ending_by_signal(void (*last_words)());
// Lets the terminal fd writes to act on ANSI escapes (cursor moves, erases); false where it
// cannot (an older Windows console).
bool terminal_takes_escapes(int fd);
// Waits until an interrupt ends the process.
[[noreturn]] void wait_for_interrupt();

// The columns a terminal gives the character: 0 for a combining one, 2 for a wide one, -1 for
// one it cannot show (wcwidth's answer where the C library has it).
int column_width(char32_t c);

// Whether the locale that setlocale(LC_ALL, "") chose encodes text in UTF-8.
bool locale_is_utf8();

// The processors this process may run on (its affinity where the system has one), at least 1.
unsigned processors_available();

// ---------------------------------------------------------------------------------------------
// The tests' holds (only the tests' copies of the programs call it)

// Tells the test that waits at path what the program does (said, one line), then waits until
// the test lets it go on. POSIX: path is a FIFO, which the program opens and writes said into,
// then opens again and reads to its end, which comes when the test has closed it. Windows,
// which has no named pipe in the file system: said is written to path + ".held", which appears
// whole, as it is renamed into place; the program goes on once it has removed path + ".go",
// which the test makes when it is done with the file, and removes path + ".held" before.
void hold_for_test(const std::string& path, const std::string& said);

}  // namespace tarvelix::system
