/*
 * Runs a child program through fork and exec, feeds and collects its standard streams over pipes,
 * and reports how it ended. Settings such as environment, limits and user must be in place before
 * Start, because the child applies them to itself between fork and exec. Waiting goes through one
 * loop, Drain, which adds what arrives to two buffers, so text read while looking for a message
 * still appears in the final result. Wait then moves those buffers out and reaps the child.
 */
#include "support/ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::test {

ChildProcess::ChildProcess(std::string program, std::vector<std::string> args)
    : m_program(std::move(program)), m_args(std::move(args)) {}

ChildProcess::~ChildProcess() {
    // Wait resets m_pid to -1, so a child already reaped is not signalled again under a number the
    // system may have reused.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
}

void ChildProcess::Start() {
    int in[2], out[2], err[2];
    // O_CLOEXEC closes these descriptors at exec, while the dup2 copies on 0, 1 and 2 stay open.
    // Otherwise the child would hold the write end of its own input and never see it end.
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (m_inputPipe) {
            ::dup2(in[0], STDIN_FILENO);
        } else {
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, STDIN_FILENO);
        }
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        // putenv keeps the pointer rather than a copy; the strings in m_env live on in the child
        // until execv replaces its memory.
        for (const std::string& pair : m_env)
            ::putenv(const_cast<char*>(pair.c_str()));
        // _exit skips the exit handlers and unflushed stdio buffers inherited from the parent. The
        // codes 125 to 127 reach the caller as an ordinary exitCode.
        if (!m_cwd.empty() && ::chdir(m_cwd.c_str()) != 0)
            ::_exit(126);
        if (m_fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(m_fileSizeLimit), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (m_memoryLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(m_memoryLimit),
                               static_cast<rlim_t>(m_memoryLimit)};
            ::setrlimit(RLIMIT_AS, &limit);
        }
        // The group changes first, since after setuid the process no longer has the right to
        // change it. Unless the parent runs as root, m_uid has no effect.
        if (m_uid >= 0 && ::getuid() == 0 &&
            (::setgid(static_cast<gid_t>(m_uid)) != 0 || ::setuid(static_cast<uid_t>(m_uid)) != 0))
            ::_exit(125);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(m_program.c_str()));
        for (const std::string& arg : m_args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(m_program.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent gives up its copies of the child's ends; while it held a write end, Drain would
    // never see end of file.
    m_pid = pid;
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
    if (!m_inputPipe)
        CloseInput();
}

void ChildProcess::WriteInput(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take only part: if 65536 of 100000 bytes go, the next round sends 34464 from
        // offset 65536.
        const ssize_t wrote = ::write(m_in, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            throw std::runtime_error("write to child failed");
        done += static_cast<std::size_t>(wrote);
    }
}

void ChildProcess::CloseInput() {
    if (m_in >= 0)
        ::close(m_in);
    m_in = -1;
}

// Compares link targets under /proc, so the path must be absolute and spelled as the kernel
// reports it.
bool ChildProcess::HasOpen(const std::string& path) const {
    std::error_code error;
    const std::string folder = "/proc/" + std::to_string(m_pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == path)
            return true;
    }
    return false;
}

void ChildProcess::Signal(int signal) {
    ::kill(m_pid, signal);
}

// Returns false only when the deadline passes; true can mean that done held, both pipes ended or
// poll failed. An empty done reads until both pipes end.
bool ChildProcess::Drain(const std::function<bool()>& done,
                         std::chrono::steady_clock::time_point deadline) {
    // Both pipes together, so a chatty child never blocks on a full pipe.
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    std::string* sinks[2] = {&m_outSoFar, &m_errSoFar};
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && !(done && done())) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // The cap of 1000 ms keeps even Wait's endless deadline within an int; 2500 ms left
        // becomes waits of about 1000, 1000 and 500.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2 && ready > 0; ++i) {
            // A hang-up counts as readable, so remaining bytes are fetched before read returns 0
            // and the pipe is closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            }
        }
    }
    m_out = fds[0].fd;
    m_err = fds[1].fd;
    return true;
}

bool ChildProcess::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
    const auto found = [&] { return m_errSoFar.find(text) != std::string::npos; };
    Drain(found, std::chrono::steady_clock::now() + timeout);
    // Drain also returns true when the pipes end without the text, so the buffer itself decides.
    return found();
}

bool ChildProcess::WaitWithin(std::chrono::milliseconds timeout, ProcessResult& result) {
    if (!Drain({}, std::chrono::steady_clock::now() + timeout))
        return false;
    result = Wait();
    return true;
}

ProcessResult ChildProcess::Wait() {
    // Reading comes before waitpid, because a child blocked on a full pipe would never exit. If
    // the child reads its input to the end, call CloseInput before Wait.
    Drain({}, std::chrono::steady_clock::time_point::max());
    ProcessResult result;
    result.out = std::move(m_outSoFar);
    result.err = std::move(m_errSoFar);
    CloseInput();
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& cwd) {
    ChildProcess child(program, args);
    child.SetEnvironment(env);
    child.SetWorkingDirectory(cwd);
    child.Start();
    return child.Wait();
}

// Returns a path that the given user can run, or an empty string with the reason in whyNot.
std::string ProgramForUser(const std::string& program, const std::string& folder, int uid,
                           std::string& whyNot) {
    namespace fs = std::filesystem;
    if (::getuid() != 0)
        return program; // the child runs as this user anyway
    const fs::path bin = fs::path(folder) / "bin";
    const fs::path copy = bin / fs::path(program).filename();
    std::error_code error;
    fs::create_directories(bin, error);
    if (!error)
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
    if (!error)
        fs::permissions(bin,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        error);
    if (!error)
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
                        error);
    if (error) {
        whyNot = "cannot copy " + program + " to " + copy.string() + ": " + error.message();
        return {};
    }
    // A trial run shows whether the user can reach the copy through every parent folder; a refused
    // exec gives 127.
    ChildProcess child(copy.string(), {"--version"});
    child.SetUser(uid);
    child.Start();
    const ProcessResult result = child.Wait();
    if (result.exitCode != 0) {
        whyNot = "user " + std::to_string(uid) + " cannot run " + copy.string() + " (exit " +
                 std::to_string(result.exitCode) +
                 "); is the temporary folder closed to other users? (TMPDIR=" +
                 fs::temp_directory_path().string() + ")";
        return {};
    }
    return copy.string();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is tested before the clock, so it gets one more try after the last sleep
        // and at least one with a zero timeout.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace tarnwick::test
