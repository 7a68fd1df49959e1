/*
 * Runs one helper process at a time, started with fork and execv and ended with SIGTERM, beside
 * small helpers that poll for, read and write files.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

void child_process::start(const std::vector<std::string> &argv)
{
    stop();
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        execv(args[0], args.data());
        // _exit keeps a child whose execv failed from running the test's own exit handlers.
        _exit(127);
    }
}

int child_process::stop()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
}

bool wait_for_path(const std::string &path, int ms)
{
    struct stat st{};
    // The path is checked before each sleep, so ms = 0 still looks once.
    for (int waited = 0; waited <= ms; waited += 10) {
        if (stat(path.c_str(), &st) == 0)
            return true;
        usleep(10000);
    }
    return false;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string &path, const std::string &content)
{
    std::ofstream out(path);
    out << content;
}
