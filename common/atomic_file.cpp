// SPDX-License-Identifier: MIT
#include "atomic_file.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "system.h"
#include "write_all.h"

namespace tarvelix::common {

namespace {

// The temporary files that exist, for the signal handler: a handler can know them only through
// names the whole program sees. A slot is claimed (kFilling), its name written, then published
// (kSet); the handler reads only published slots.
enum SlotState : int { kFree, kFilling, kSet };
constexpr std::size_t kMaxPathBytes = 4096;
struct Slot {
    std::atomic<int> state{kFree};
    char path[kMaxPathBytes];
};
static_assert(std::atomic<int>::is_always_lock_free);
Slot g_slots[kMaxTemporaryFiles];

void remove_temporaries() {
    for (Slot& slot : g_slots)
        if (slot.state.load() == kSet) system::remove_file_in_handler(slot.path);
}

// A slot holding path, or -1 when all are taken or the name does not fit.
int publish(const std::string& path) {
    if (path.size() >= kMaxPathBytes) return -1;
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

#ifdef TARVELIX_TEST_HOOKS
std::size_t published_count() {
    std::size_t count = 0;
    for (const Slot& slot : g_slots)
        count += slot.state.load() == kSet;
    return count;
}

// The testing hold: see the end of atomic_file.h.
void hold_if_asked(const std::string& temporary) {
    const char* wanted = std::getenv("TARVELIX_TEST_HOLD_TEMPORARY");
    if (wanted == nullptr) return;
    write_all(2, "holding " + temporary + "\n");
    if (published_count() < std::strtoul(wanted, nullptr, 10)) return;
    system::wait_for_interrupt();
}
#else
void hold_if_asked(const std::string&) {}
#endif

// Whether path names something that rename() must not replace: a device, a named pipe or a
// socket, named directly or through symbolic links. Nothing there, a regular file, a directory
// (refused by check_placeable) or a link to nothing is not.
bool is_written_into(const std::string& path) {
    return system::kind_of(path) == system::FileKind::kOther;
}

}  // namespace

AtomicFile::AtomicFile(std::string destination)
    : destination_(std::move(destination)),
      directory_(system::directory_of(destination_)),
      written_into_(is_written_into(destination_)) {
    check_placeable();
    // Beside a device such as /dev/null there is nowhere to write (and as a rule no right to).
    if (written_into_) directory_ = system::temporary_directory();
    // A short name of its own rather than the destination's with a suffix, so that it fits in
    // the directory whatever the length of the destination's name.
    std::string pattern = directory_ + "/.tarvelix-XXXXXX";
    int error = 0;
    {
        // Made and published with the signals held, so that none can end the process between
        // the two and leave a file the handler does not know.
        const system::InterruptsHeld held;
        fd_ = system::make_temporary_file(pattern);
        if (fd_ < 0) {
            error = errno;
        } else {
            temporary_ = std::move(pattern);
            slot_ = publish(temporary_);
            if (slot_ < 0) error = temporary_.size() >= kMaxPathBytes ? ENAMETOOLONG : EMFILE;
        }
    }
    if (error == 0 && system::give_default_permissions(fd_) != 0) error = errno;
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
    if (fd_ >= 0) system::close_file(fd_);
    fd_ = -1;
    if (!committed_ && !temporary_.empty()) system::remove_file(temporary_);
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
        const long long put = system::write_at(fd_, bytes.data(), bytes.size(), offset);
        if (put < 0) fail(errno);
        bytes = bytes.subspan(static_cast<std::size_t>(put));
        offset += static_cast<std::uint64_t>(put);
        if (offset > size_) size_ = offset;
    }
}

void AtomicFile::resize(std::uint64_t size) {
    if (system::resize(fd_, size) != 0) fail(errno);
    size_ = size;
}

void AtomicFile::close() {
    if (fd_ < 0) return;
    // Flushed before the rename, so that a crash cannot leave the new name on a file whose data
    // never arrived.
    if (system::flush_to_device(fd_) != 0) fail(errno);
    const int fd = fd_;
    fd_ = -1;
    if (system::close_file(fd) != 0) fail(errno);
}

void AtomicFile::check_placeable() const {
    // rename() can put a file in place of anything but a directory; a destination written into
    // must still be there to be opened.
    if (written_into_) {
        const system::FileKind kind = system::kind_of(destination_);
        if (kind == system::FileKind::kMissing) fail(errno);
        if (kind == system::FileKind::kDirectory) fail(EISDIR);
        return;
    }
    if (system::kind_of_link(destination_) == system::FileKind::kDirectory) fail(EISDIR);
}

void AtomicFile::write_into_destination() {
    const int in = system::open_for_reading(temporary_);
    if (in < 0) fail(errno);
    // Opening a named pipe waits for its reader, as a shell's redirection does.
    const int out = system::open_for_writing_into(destination_);
    if (out < 0) {
        const int error = errno;
        system::close_file(in);
        fail(error);
    }
    constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
    const auto chunk = std::make_unique_for_overwrite<char[]>(kChunkBytes);
    int error = 0;
    for (;;) {
        const auto got = read_some(in, chunk.get(), kChunkBytes);
        if (got <= 0) {
            if (got < 0) error = errno;
            break;
        }
        error = write_all(out, {chunk.get(), static_cast<std::size_t>(got)});
        if (error != 0) break;
    }
    system::close_file(in);
    if (system::close_file(out) != 0 && error == 0) error = errno;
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
    if (system::replace_file(temporary_, destination_) != 0) fail(errno);
    committed_ = true;
    withdraw(slot_);
    slot_ = -1;
    system::flush_directory(directory_);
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
    system::on_interrupt(remove_temporaries);
}

}  // namespace tarvelix::common
