// SPDX-License-Identifier: MIT
// Writing files so that they appear complete or not at all: every output is written under a
// short random name in its destination's directory, flushed to the device, and only then renamed
// onto the destination. Until then the destination keeps what it held; the temporary file is
// removed on every error and, once remove_temporary_files_on_signals() has been called, when
// SIGINT, SIGTERM or SIGHUP ends the process.
//
// Only a regular file (or a symbolic link to one, or nothing) is ever renamed over. A
// destination that is a device, a named pipe or a socket, or a link to one, stays what it is:
// the output is made in the temporary directory (TMPDIR, else /tmp) instead and, at commit, its
// bytes are written into the destination as cp and shell redirection write them. Such an output
// appears at commit as a stream of writes, not at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvelix::common {

// A failure on a named file: "name: reason", the reason as strerror gives it.
struct FileError {
    std::string name;
    std::string reason;
};

// At most this many temporary files exist at once.
constexpr std::size_t kMaxTemporaryFiles = 8;

// One output on its way to its destination. Every failure throws FileError naming the
// destination.
class AtomicFile {
  public:
    // Creates the temporary file. A destination that could not take it (a directory) is refused
    // here, before anything is written.
    explicit AtomicFile(std::string destination);
    // Removes the temporary file unless it was committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& destination() const { return destination_; }
    const std::string& temporary() const { return temporary_; }

    void append(std::span<const std::uint8_t> bytes);
    void append(std::string_view text);
    void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    // Makes the file this long; bytes added are zero and take no space where the file system
    // keeps holes.
    void resize(std::uint64_t size);
    // Flushes the data to the device and closes the file, so that what commit() renames is
    // known to be whole. A file system that has no flush to offer is accepted as it is.
    void close();
    // Throws unless the destination can take the file now: call it for every output of a run
    // before committing any, so that a run that fails replaces none of them.
    void check_placeable() const;
    // Closes the file if still open, renames it onto the destination (a symbolic link to a
    // regular file is replaced, not followed) and flushes the directory so that the rename
    // lasts; or, for a destination that is not a regular file, writes the bytes into it and
    // removes the temporary file.
    void commit();

  private:
    [[noreturn]] void fail(int error) const;
    // Closes and removes the temporary file unless it was committed.
    void discard();
    // Copies the closed temporary file into the destination opened for writing.
    void write_into_destination();

    std::string destination_;
    std::string directory_;
    std::string temporary_;
    int fd_ = -1;
    int slot_ = -1;
    std::uint64_t size_ = 0;
    bool committed_ = false;
    // The destination is not a regular file: it is written into, never renamed over.
    bool written_into_ = false;
};

// Commits every file, after checking that each can be placed: a refusal found then replaces
// none of the destinations.
void commit_all(std::span<AtomicFile* const> files);

// Writes content to path through an AtomicFile. Returns nullopt, or the reason it failed (path
// then keeps its old content and no temporary file is left).
std::optional<std::string> write_file_atomically(const std::string& path, std::string_view content);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files being written before the process
// ends as the signal would have ended it.
void remove_temporary_files_on_signals();

// The tests' copies of the programs (built with TARVELIX_TEST_HOOKS, never installed) have a
// hold: with TARVELIX_TEST_HOLD_TEMPORARY=N in the environment, the process stops once N
// temporary files exist, after writing "holding NAME\n" to standard error for each, and waits
// there for a signal. A test can then signal a run at a moment it has seen rather than guessed.
// The programs themselves read no such variable.

}  // namespace tarvelix::common
