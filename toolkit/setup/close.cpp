// The one way out of a session: goodbye on both sides, the drop file written back, the sharing
// retry count restored, the caller's port closed, exit code 0. Start-up registers it as the
// session's end, so the toolkit's own ways out (carrier, time, inactivity, the sysop) reach it
// through end_session().
#include "toolkit/setup/startup.hpp"

#include "pc/dos/dos.hpp"
#include "toolkit/dropfile/dropfiles.hpp"
#include "toolkit/output/output.hpp"
#include "toolkit/serial/serial_driver.hpp"
#include "toolkit/session/caller_record.hpp"
#include "toolkit/setup/port_setup.hpp"

namespace halyard {

namespace {

constexpr int no_bell = 0;

constexpr int goodbye_dots = 3;

// DOS's own sharing retry count: 3 retries, delay count 1.
constexpr int dos_default_retries = 3;
constexpr int dos_default_retry_delay = 1;

// A PCBoard node without a serial port of its own.
constexpr std::string_view no_port_device = "COM0:";

} // namespace

void close_door() {
    print_text("Closing Door ", no_bell, 0, colour::light_green);
    for (int dot = 0; dot < goodbye_dots; ++dot) {
        // A carrier lost here closes the door again as a local session; this run never resumes.
        carrier_pause(1);
        print_text(". ", no_bell, 0, colour::light_magenta);
    }
    print_text("@X0CClick!", no_bell, 1, colour::light_red);
    print_text("@X0EReturning you to @BOARDNAME@ @X0D. . . @X0FPlease wait @X0D. . .", no_bell, 1,
               colour::yellow);
    // The goodbye reaches a slow line before the port is closed, which would drop what is still
    // queued. A line that takes nothing for a minute is a lost carrier here too: the close then
    // runs again as a local session, and the drop file is written once, by that run.
    drain_to_caller();

    // A writer's run-time error leaves here for the door's error handler, which closes again.
    if (startup.bbs_type != bbs::local) write_drop_file();

    if (startup.network_mode)
        pc::dos::set_sharing_retry(dos_default_retries, dos_default_retry_delay);

    if (caller.baud_rate != local_baud && caller.com_device != no_port_device)
        port_close(static_cast<int>(caller.comm_port));

    pc::dos::end_program(0);
}

} // namespace halyard
