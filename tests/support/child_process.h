// Starts a helper program (a stand-in server) for a test and stops it again.
#pragma once
#include <string>
#include <vector>

class child_process {
public:
    child_process() = default;
    explicit child_process(const std::vector<std::string> &argv) { start(argv); }
    ~child_process() { stop(); }
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    void start(const std::vector<std::string> &argv);
    // Sends SIGTERM and reaps it; returns the wait status (or -1 when none ran).
    int stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// Waits up to `ms` for `path` to exist.
bool wait_for_path(const std::string &path, int ms = 5000);
// Reads a whole file ("" when missing).
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
