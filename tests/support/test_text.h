// Text helpers for tests: line ends, counting, files the test needs.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

// LF-written text with every line end made CR LF.
inline std::string crlf(const std::string &lf)
{
    std::string out;
    for (char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The value of the first header line `name` of a SIP wire text; "-" when none.
inline std::string wire_header(const std::string &wire, const std::string &name)
{
    const std::string head = "\r\n" + name + ": ";
    const std::size_t at = wire.find(head);
    if (at == std::string::npos)
        return "-";
    const std::size_t start = at + head.size();
    return wire.substr(start, wire.find("\r\n", start) - start);
}

// How often `needle` stands in `text`, overlapping ones counted.
inline int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

// The whole file, byte for byte; a file that cannot be opened fails the test
// (and reads as "").
inline std::string read_required_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
