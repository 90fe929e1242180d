// What a program left on the screen, for tests whose path ends the program: an exit procedure
// writes the displayed page to stderr, where a death test's pattern can find it. Each non-blank
// row is written as "row NN: " and its text, with "[XX]" (the attribute in hex) wherever the
// attribute changes along the row; trailing blanks are left out.
#pragma once

#include "pc/bios/bios.hpp"
#include "pc/core/memory.hpp"
#include "pc/core/program.hpp"

#include <cstdio>
#include <functional>
#include <string>

namespace test_dump {

inline std::string row_with_attributes(int row) {
    const std::uint16_t segment = pc::bios::displayed_segment();
    std::string text;
    int last = -1;
    int end = pc::bios::screen_columns;
    auto cell = [&](int column, int part) {
        return pc::peek(segment, static_cast<std::uint16_t>(
                                     ((row - 1) * pc::bios::screen_columns + column) * 2 + part));
    };
    while (end > 0 && (cell(end - 1, 0) == ' ' || cell(end - 1, 0) == 0))
        --end;
    for (int column = 0; column < end; ++column) {
        const int attribute = cell(column, 1);
        if (attribute != last) {
            char mark[8];
            std::snprintf(mark, sizeof mark, "[%02X]", attribute);
            text += mark;
            last = attribute;
        }
        text.push_back(static_cast<char>(cell(column, 0)));
    }
    return text;
}

inline std::string screen_with_attributes() {
    std::string all;
    for (int row = 1; row <= pc::bios::screen_rows; ++row) {
        std::string text = row_with_attributes(row);
        if (text.empty()) continue;
        char head[16];
        std::snprintf(head, sizeof head, "row %02d: ", row);
        all += head + text + "\n";
    }
    return all;
}

// Anything else a test wants reported at the end (files, counters, line bytes).
inline std::function<std::string()>& extra_report() {
    static std::function<std::string()> report;
    return report;
}

inline void write_report_at_end() {
    std::string text = screen_with_attributes();
    if (extra_report()) text += extra_report()();
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// Call inside the death test's statement, before the code that ends the program.
inline void report_at_end() {
    pc::add_exit_procedure(write_report_at_end);
}

} // namespace test_dump
