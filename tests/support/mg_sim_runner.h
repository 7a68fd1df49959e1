// Runs the stand-in media gateway (mg-sim) for a test and reads its request log.
#pragma once
#include <signal.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

class mg_sim_runner {
public:
    // Starts mg-sim on `listen` with its log at `log_path`; true once it listens.
    bool start(const std::string &listen, const std::string &log_path, const std::vector<std::string> &extra = {})
    {
        log_path_ = log_path;
        unlink(log_path.c_str());
        std::vector<std::string> argv = {std::string(BINARY_DIR) + "/mg-sim", "--listen", listen, "--log", log_path};
        argv.insert(argv.end(), extra.begin(), extra.end());
        proc_.start(argv);
        return wait_for("listen ");
    }
    void stop() { proc_.stop(); }
    void signal(int sig) const { kill(proc_.pid(), sig); }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(read_file(log_path_));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    // Log lines that contain `needle`.
    int count(const std::string &needle) const
    {
        int n = 0;
        for (const std::string &l : lines())
            n += l.find(needle) != std::string::npos;
        return n;
    }
    // Waits for at least `n` lines with `needle` (the gateway logs from its
    // own process, after it answered).
    bool wait_for(const std::string &needle, int n = 1, int ms = 5000) const
    {
        for (int waited = 0; waited <= ms; waited += 5) {
            if (count(needle) >= n)
                return true;
            usleep(5000);
        }
        return false;
    }

private:
    child_process proc_;
    std::string log_path_;
};
