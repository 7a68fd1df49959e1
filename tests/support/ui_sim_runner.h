// Runs the stand-in UI side (ui-sim) for a test: its lines, its control
// socket and its log.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

class ui_sim_runner {
public:
    ~ui_sim_runner() { stop(); }

    // Starts ui-sim with one --line per entry ("ADDRESS[,to=...][,noread]");
    // true once every line is bound and the control socket answers.
    bool start(const std::vector<std::string> &lines, const std::string &tag = "ui-sim")
    {
        log_path_ = "/tmp/" + tag + ".log";
        control_path_ = "/tmp/" + tag + ".ctl";
        unlink(log_path_.c_str());
        std::vector<std::string> argv = {std::string(BINARY_DIR) + "/ui-sim", "--control", control_path_, "--log",
                                         log_path_};
        for (const std::string &l : lines) {
            argv.push_back("--line");
            argv.push_back(l);
        }
        proc_.start(argv);
        for (int waited = 0; waited < 5000; waited += 5) {
            if (read_file(log_path_).find(" - ready\n") != std::string::npos)
                return connect_control();
            usleep(5000);
        }
        return false;
    }
    void stop()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        proc_.stop();
    }

    // One control command and its answer line (without line feed).
    std::string cmd(const std::string &text)
    {
        const std::string line = text + "\n";
        if (fd_ < 0 || send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0)
            return "err control";
        std::string answer;
        char c;
        while (recv(fd_, &c, 1, 0) == 1 && c != '\n')
            answer += c;
        return answer;
    }
    // The escaped text of the next datagram of `line` holding `needle`, or
    // "" after `ms`.
    std::string wait(int line, const std::string &needle, int ms = 3000)
    {
        const std::string a = cmd("wait " + std::to_string(line) + " " + std::to_string(ms) + " " + needle);
        return a.rfind("ok ", 0) == 0 ? a.substr(3) : "";
    }
    // The next datagram of `line`, or "" after `ms`.
    std::string next(int line, int ms = 3000)
    {
        const std::string a = cmd("next " + std::to_string(line) + " " + std::to_string(ms));
        return a.rfind("ok ", 0) == 0 ? a.substr(3) : "";
    }
    bool send_text(int line, const std::string &escaped)
    {
        return cmd("send " + std::to_string(line) + " " + escaped) == "ok";
    }
    bool send_other(int line, const std::string &escaped)
    {
        return cmd("send-other " + std::to_string(line) + " " + escaped) == "ok";
    }
    int count(int line, const std::string &needle)
    {
        const std::string a = cmd("count " + std::to_string(line) + " " + needle);
        return a.rfind("ok ", 0) == 0 ? atoi(a.c_str() + 3) : -1;
    }
    std::vector<std::string> log_lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(read_file(log_path_));
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }

private:
    bool connect_control()
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        strncpy(sa.sun_path, control_path_.c_str(), sizeof sa.sun_path - 1);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }

    child_process proc_;
    std::string log_path_;
    std::string control_path_;
    int fd_ = -1;
};
