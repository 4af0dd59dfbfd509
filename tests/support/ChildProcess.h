// Runs a program as a child process for command-line tests: arguments, extra
// environment, standard input from a file or a pipe kept open, captured output.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarnwick::test {

struct ProcessResult {
    int exitCode = -1; // -1 when killed by a signal
    int signal = 0;
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    ChildProcess(std::string program, std::vector<std::string> args);
    ~ChildProcess();

    // NAME=VALUE pairs added to the child's environment.
    void SetEnvironment(std::vector<std::string> env) { m_env = std::move(env); }
    void SetWorkingDirectory(std::string dir) { m_cwd = std::move(dir); }
    // Standard input comes from a pipe the test writes to (otherwise /dev/null).
    void UseInputPipe() { m_inputPipe = true; }
    // Runs the child as this user (when the test runs as root), so file permissions count.
    void SetUser(int uid) { m_uid = uid; }
    // RLIMIT_FSIZE of the child: writes past it fail, as on a full disk.
    void SetFileSizeLimit(long bytes) { m_fileSizeLimit = bytes; }
    // RLIMIT_AS of the child: allocations past it fail, as on a machine out of memory.
    void SetMemoryLimit(long bytes) { m_memoryLimit = bytes; }

    void Start();
    void WriteInput(const std::string& bytes);
    void CloseInput();
    void Signal(int signal);
    // The running child's process id; -1 before Start and after Wait.
    int Pid() const { return m_pid; }
    // Whether the running child holds a descriptor open on path (from /proc).
    bool HasOpen(const std::string& path) const;
    ProcessResult Wait();
    // Reads the child's output until its standard error holds text; false when it does
    // not within timeout (or the child closed it first).
    bool WaitForError(const std::string& text,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Wait() within timeout: false, with the child left running, when it has not ended.
    bool WaitWithin(std::chrono::milliseconds timeout, ProcessResult& result);

private:
    // Reads both pipes until done() or both are closed or the deadline passes; false at
    // the deadline.
    bool Drain(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);

    std::string m_program;
    std::vector<std::string> m_args;
    std::vector<std::string> m_env;
    std::string m_cwd;
    bool m_inputPipe = false;
    int m_uid = -1;
    long m_fileSizeLimit = -1;
    long m_memoryLimit = -1;
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outSoFar;
    std::string m_errSoFar;
};

// The user id of "nobody", for tests that need permissions to count even as root.
constexpr int kNobody = 65534;

// The program as another user can start it (when the test runs as root and will switch to
// uid). The build folder may lie where only its owner may enter (a checkout in a home
// folder of mode 0700 or under `mktemp -d`), so the program is copied into a folder of its
// own inside folder, which other users must be able to enter. Returns an empty path, with
// the reason in whyNot, when uid still cannot run `PROGRAM --version` from there.
std::string ProgramForUser(const std::string& program, const std::string& folder, int uid,
                           std::string& whyNot);

// Starts, waits and returns the result in one call.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}, const std::string& cwd = {});

// Polls until the condition holds or the timeout passes; returns the condition's value.
bool WaitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace tarnwick::test
