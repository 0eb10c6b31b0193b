// SPDX-License-Identifier: MIT
// Helpers shared by the tests.
#include "test_helpers_internal.h"

// Starting processes and making directories the POSIX way; test_support_windows.cpp does both
// on Windows.
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "test_emulator.h"

namespace tarvelix::testing {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> random_bytes(std::mt19937& rng, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(rng());
    return bytes;
}

std::string digest_hex(int hashbitlen, std::span<const std::uint8_t> message, std::uint32_t bits) {
    HashState state;
    std::uint8_t digest[64];
    EXPECT_EQ(Init(&state, hashbitlen), HASH_SUCCESS);
    EXPECT_EQ(Update(&state, message.data(), bits), HASH_SUCCESS);
    EXPECT_EQ(Final(&state, digest), HASH_SUCCESS);
    return hex({digest, static_cast<std::size_t>(hashbitlen / 8)});
}

::testing::AssertionResult same_record(const HashState& a, const HashState& b) {
    if (const char* field = record_difference(a, b)) return ::testing::AssertionFailure() << field;
    return ::testing::AssertionSuccess();
}

HashState random_record(std::mt19937& rng, int hashbitlen) {
    HashState state;
    const auto bytes = random_bytes(rng, sizeof state);
    std::memcpy(&state, bytes.data(), sizeof state);
    state.hashbitlen = hashbitlen;
    return state;
}

::testing::AssertionResult bytes_equal(const HashState& a, const HashState& b) {
    if (std::memcmp(&a, &b, sizeof a) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << same_record(a, b).message();
}

#if !defined(_WIN32)
namespace {

// Reads both pipes until the child closes them, writing input as it goes, so neither side can
// block on a full pipe. Gives up at the deadline and returns false.
bool exchange(int in_fd, std::string_view input, int out_fd, int err_fd, RunResult& result,
              std::chrono::steady_clock::time_point deadline) {
    std::size_t written = 0;
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    char buffer[65536];
    bool in_time = true;
    while (out_fd >= 0 || err_fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            in_time = false;
            break;
        }
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        const int ready = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("poll failed");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            } else {
                close(fds[i].fd);
                (i == 0 ? out_fd : err_fd) = -1;
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0) written += static_cast<std::size_t>(put);
            if (put <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    for (const int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) close(fd);
    return in_time;
}

// The ELF class, byte order and machine of an executable file; empty for anything else. Only
// regular files are opened, so a FIFO among the arguments is never touched.
std::string elf_kind(const std::filesystem::path& path) {
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored) || access(path.c_str(), X_OK) != 0)
        return {};
    std::ifstream in(path, std::ios::binary);
    char head[20];
    if (!in.read(head, sizeof head) || std::memcmp(head,
                                                   "\x7f"
                                                   "ELF",
                                                   4) != 0)
        return {};
    return std::string(head + 4, 2) + std::string(head + 18, 2);  // EI_CLASS, EI_DATA, e_machine
}

// Built for the same machine as the tests themselves, so it needs the emulator as they do.
// (Under qemu-user, /proc/self/exe is the emulated program, not qemu.)
bool is_target_program(const std::filesystem::path& path) {
    static const std::string own = elf_kind("/proc/self/exe");
    return !own.empty() && elf_kind(path) == own;
}

// Appends text to script as one single-quoted shell word.
void append_quoted(std::string& script, std::string_view text) {
    script += " '";
    for (const char c : text) {
        if (c == '\'') {
            script += "'\\''";
        } else {
            script += c;
        }
    }
    script += '\'';
}

// A host script that starts program through the emulator, for a host program such as a shell
// to start in its place.
std::string launcher_for(const std::string& program) {
    static std::mutex mutex;
    static const TempDir dir;
    static std::map<std::string, std::string> made;
    const std::lock_guard lock(mutex);
    auto& launcher = made[program];
    if (launcher.empty()) {
        const auto name =
            std::to_string(made.size()) + "-" + std::filesystem::path(program).filename().string();
        std::string script = "#!/bin/sh\nexec";
        for (const char* const* item = kEmulator; *item != nullptr; ++item)
            append_quoted(script, *item);
        append_quoted(script, program);
        script += " \"$@\"\n";
        launcher = dir.write(name, script).string();
        std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    }
    return launcher;
}

// On a target this machine cannot run, the same command with every target program started
// through the emulator: argv[0] directly, or, when argv[0] is a host program (a shell that
// will start the program itself), each argument naming one, through a launcher.
std::vector<std::string> through_emulator(std::vector<std::string> argv,
                                          const std::filesystem::path& cwd) {
    if (kEmulator[0] == nullptr || argv.empty()) return argv;
    const auto resolved = [&](const std::string& arg) {
        return cwd.empty() ? std::filesystem::path(arg) : cwd / arg;
    };
    if (is_target_program(resolved(argv[0]))) {
        std::vector<std::string> emulated;
        for (const char* const* item = kEmulator; *item != nullptr; ++item)
            emulated.emplace_back(*item);
        emulated.insert(emulated.end(), argv.begin(), argv.end());
        return emulated;
    }
    for (std::size_t i = 1; i < argv.size(); ++i)
        if (is_target_program(resolved(argv[i]))) argv[i] = launcher_for(argv[i]);
    return argv;
}

}  // namespace

bool emulated() {
    return kEmulator[0] != nullptr;
}

std::string host_command(const std::string& program) {
    return emulated() ? launcher_for(program) : program;
}

std::vector<std::string> address_limited(long kib, const std::vector<std::string>& argv) {
    std::vector<std::string> shell = {
        "/bin/sh", "-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\""};
    shell.insert(shell.end(), argv.begin(), argv.end());
    return shell;
}

RunResult run(const std::vector<std::string>& command, const std::filesystem::path& cwd,
              std::string_view input, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::vector<std::string> argv = through_emulator(command, cwd);
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    // A child that stops reading its input must not kill the test with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A pipe end may already be the descriptor it is meant for, when the test itself runs
        // with standard streams closed; then only its close-on-exec flag must go.
        auto place = [](int fd, int target) {
            if (fd == target) {
                fcntl(fd, F_SETFD, 0);
            } else {
                dup2(fd, target);
            }
        };
        place(in[0], 0);
        place(out[1], 1);
        place(err[1], 2);
        signal(SIGPIPE, SIG_DFL);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result{"", "", -1};
    if (!exchange(in[1], input, out[0], err[0], result, deadline)) {
        result.timed_out = true;
        kill(pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarvelix-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

#endif

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may take away permissions to provoke errors; give them back so removal works.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, std::string_view content) const {
    // The name is UTF-8, whatever code page the test itself runs with.
    const auto file = path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    std::ofstream(file, std::ios::binary) << content;
    return file;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

#if !defined(_WIN32)
FifoReader::FifoReader(const std::filesystem::path& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the named pipe");
}

FifoReader::~FifoReader() {
    close(fd_);
}

std::string FifoReader::take() {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd_, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

bool make_device_like(const std::filesystem::path& path, const std::filesystem::path& model) {
    struct stat st;
    if (stat(model.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    if (mknod(path.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) return false;
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        unlink(path.c_str());
        return false;
    }
    close(fd);
    return true;
}

#endif

}  // namespace tarvelix::testing
