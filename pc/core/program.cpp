#include "pc/core/program.hpp"

#include "pc/core/safe_point.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace pc {

namespace {

volatile sig_atomic_t hangup_flag = 0;
// Signals whose wake-up byte is in the pipe; counted after the byte is written, so a poll that
// sees the count has a byte to drain. Polls read the pipe only when it moved: no system call per
// safe point.
volatile sig_atomic_t signals_written = 0;
sig_atomic_t signals_drained = 0;
int signal_pipe[2] = {-1, -1};

// The signal handler's only work: note the event and wake a blocked idle wait.
extern "C" void on_hangup_signal(int) {
    int saved = errno;
    hangup_flag = 1;
    if (signal_pipe[1] >= 0) {
        char byte = 'h';
        [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
    }
    signals_written = signals_written + 1;
    request_host_work();
    errno = saved;
}

class signal_source final : public event_source {
  public:
    bool poll_source() override {
        if (signal_pipe[0] < 0 || signals_written == signals_drained) return false;
        signals_drained = signals_written;
        bool any = false;
        char buffer[64];
        while (read(signal_pipe[0], buffer, sizeof buffer) > 0)
            any = true;
        return any;
    }
    void add_poll_fds(std::vector<pollfd>& fds) override {
        if (signal_pipe[0] >= 0) fds.push_back(pollfd{signal_pipe[0], POLLIN, 0});
    }
};

struct program_state {
    std::vector<exit_procedure> exit_procedures;
    std::vector<exit_procedure> restore_hooks;
    void (*reporter)(const run_time_error&) = nullptr;
    exit_procedure hangup_handler = nullptr;
    bool hangup_served = false;
    bool signals_installed = false;
};

program_state state;
signal_source signals;

void run_all(std::vector<exit_procedure>& procs) {
    // Taken off the list before running: one that ends the program again does not run twice.
    while (!procs.empty()) {
        exit_procedure p = procs.back();
        procs.pop_back();
        try {
            p();
        } catch (...) {
            // The way out goes on: the remaining procedures still restore what they own.
        }
    }
}

} // namespace

void add_exit_procedure(exit_procedure proc) {
    state.exit_procedures.push_back(proc);
}
void add_restore_hook(exit_procedure hook) {
    state.restore_hooks.push_back(hook);
}

void terminate_program(int exit_code) {
    run_all(state.exit_procedures);
    run_all(state.restore_hooks);
    std::fflush(nullptr);
    _exit(exit_code & 0xFF);
}

bool hangup_signalled() {
    return hangup_flag != 0;
}

int hangup_event_fd() {
    return signal_pipe[0];
}

void install_signal_events() {
    if (state.signals_installed) return;
    state.signals_installed = true;
    if (signal_pipe[0] < 0 && pipe2(signal_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        signal_pipe[0] = signal_pipe[1] = -1; // the flag alone still works
    }
    struct sigaction sa {};
    sa.sa_handler = on_hangup_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked wait returns and the event is seen at once
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A line whose peer went away reports EPIPE to its writer instead of ending the program.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    add_event_source(&signals);
}

exit_procedure set_hangup_handler(exit_procedure handler) {
    exit_procedure previous = state.hangup_handler;
    state.hangup_handler = handler;
    return previous;
}

exit_procedure hangup_handler() {
    return state.hangup_handler;
}

void serve_hangup_event() {
    if (!hangup_flag || state.hangup_served) return;
    state.hangup_served = true;
    if (state.hangup_handler)
        state.hangup_handler();
    else
        terminate_program(0);
}

void set_run_time_error_reporter(void (*report)(const run_time_error& error)) {
    state.reporter = report;
}

void report_run_time_error(const run_time_error& error) {
    if (state.reporter) {
        state.reporter(error);
        return;
    }
    std::string text = std::string(error.what()) + "\n";
    [[maybe_unused]] ssize_t n = write(STDERR_FILENO, text.data(), text.size());
}

void reset_program_state() {
    bool installed = state.signals_installed;
    state = program_state{};
    state.signals_installed = installed;
    hangup_flag = 0;
    signals.poll_source();
}

} // namespace pc
