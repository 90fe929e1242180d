// A host program run as a child by the end-to-end tests of the command interpreter: writes to its
// standard output and error the way ordinary host programs do (LF line ends, terminal escape
// sequences, UTF-8), or reads a key from its standard input.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "lines") {
        std::printf("child line 1\nchild line 2\n");
        std::fflush(stdout);
        std::fprintf(stderr, "child line 3 on errors\n");
        // The test waits for this file to know the child has written everything.
        if (argc > 2) std::ofstream(argv[2]) << "done\n";
    } else if (mode == "controls") {
        std::printf("\x1b[1;31mred\x1b[0m \x1b]0;a window title\x07plain \x1b[?25l\x1b=shown\n");
        std::printf("\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\ \x1b(Bend\n");
        std::printf("a\tb\tc\n");
        std::printf("caf\u00e9 \u2591\u2592 \u65e5\u672c end\n");
    } else if (mode == "many") {
        for (int i = 1; i <= 30; ++i)
            std::printf("line %d\n", i);
    } else if (mode == "flood") {
        // Far more than a terminal's buffer holds, then the file that says it is all written.
        for (int i = 1; i <= 5000; ++i)
            std::printf("flood line %d of a child that writes much more than fits\n", i);
        std::fflush(stdout);
        if (argc > 2) std::ofstream(argv[2]) << "done\n";
    } else if (mode == "key") {
        std::printf("press a key: ");
        std::fflush(stdout);
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) == 1)
            std::printf("got %c\n", c);
        else
            std::printf("no key\n");
    } else if (mode == "size") {
        winsize ws{};
        if (isatty(STDOUT_FILENO) && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0)
            std::printf("terminal %dx%d\n", ws.ws_col, ws.ws_row);
        else
            std::printf("not a terminal\n");
    } else {
        std::fprintf(stderr, "child_writer: unknown mode\n");
        return 2;
    }
    return 0;
}
