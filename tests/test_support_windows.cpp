// SPDX-License-Identifier: MIT
// The test helpers that start processes and make directories, on Windows: the same contract as
// on POSIX, with CreateProcessW, anonymous pipes and a thread per pipe.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "test_helpers_internal.h"

namespace tarvelix::testing {

namespace {

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// One argument quoted as the C runtime's parser splits a command line: backslashes are literal
// except before a quote, where they double.
void append_argument(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

void drain(HANDLE pipe, std::string& into) {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        into.append(buffer, got);
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// The end the child gets is inheritable, the test's own end is not.
Pipe make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Pipe pipe;
    if (!CreatePipe(&pipe.read, &pipe.write, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(child_reads ? pipe.write : pipe.read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

}  // namespace

bool emulated() {
    return false;  // the tests run where the programs run, wine or Windows alike
}

std::string host_command(const std::string& program) {
    return program;
}

std::vector<std::string> address_limited(long, const std::vector<std::string>&) {
    throw std::logic_error("address_limited: Windows has no ulimit");
}

RunResult run(const std::vector<std::string>& command, const std::filesystem::path& cwd,
              std::string_view input, std::chrono::milliseconds timeout) {
    if (command.empty()) throw std::invalid_argument("run: no program");
    // A program named by a path relative to cwd is found there, as execv does after chdir.
    std::filesystem::path program = std::filesystem::path(wide(command[0]));
    // (A path from the root, "/work/...", keeps the test's own drive.)
    if (!cwd.empty() && !program.has_root_directory() && program.has_parent_path())
        program = cwd / program;
    program = std::filesystem::absolute(program).make_preferred();
    // argv[0] as the test gave it, as a POSIX parent passes it.
    std::wstring line;
    append_argument(line, wide(command[0]));
    for (std::size_t i = 1; i < command.size(); ++i)
        append_argument(line, wide(command[i]));

    Pipe in = make_pipe(true), out = make_pipe(false), err = make_pipe(false);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION process{};
    const std::wstring directory = cwd.empty() ? std::wstring() : cwd.wstring();
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       directory.empty() ? nullptr : directory.c_str(), &startup, &process);
    CloseHandle(in.read);
    CloseHandle(out.write);
    CloseHandle(err.write);
    RunResult result{"", "", -1};
    if (!started) {
        CloseHandle(in.write);
        CloseHandle(out.read);
        CloseHandle(err.read);
        result.status = 127;
        result.err = "CreateProcessW failed for " + program.string() + ": error " +
                     std::to_string(GetLastError());
        return result;
    }
    std::thread feeder([&, handle = in.write] {
        std::size_t written = 0;
        while (written < input.size()) {
            DWORD put = 0;
            const DWORD chunk =
                static_cast<DWORD>(std::min<std::size_t>(input.size() - written, 65536));
            if (!WriteFile(handle, input.data() + written, chunk, &put, nullptr) || put == 0) break;
            written += put;
        }
        CloseHandle(handle);
    });
    std::thread out_reader([&] { drain(out.read, result.out); });
    std::thread err_reader([&] { drain(err.read, result.err); });
    const auto wait_ms = static_cast<DWORD>(std::min<long long>(timeout.count(), 0x7FFFFFFF));
    if (WaitForSingleObject(process.hProcess, wait_ms) == WAIT_TIMEOUT) {
        result.timed_out = true;
        TerminateProcess(process.hProcess, 137);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    feeder.join();
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // The low byte, as a POSIX parent sees an exit status: return -1 reads 255 on both.
    result.status = static_cast<int>(code & 0xFF);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(out.read);
    CloseHandle(err.read);
    return result;
}

TempDir::TempDir() {
    static std::atomic<unsigned> made{0};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto candidate = base / ("tarvelix-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(made++));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("TempDir: no directory could be made");
}

bool make_device_like(const std::filesystem::path&, const std::filesystem::path&) {
    return false;  // Windows has no device nodes to make
}

}  // namespace tarvelix::testing
