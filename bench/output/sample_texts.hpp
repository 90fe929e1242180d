// The texts both output benchmarks print, in turn: colour codes, macros and plain characters in
// the mix of a menu screen, so the real-line benchmark and the scripted one measure one workload.
#pragma once

#include <array>
#include <cstddef>

namespace bench_output {

inline constexpr std::array<const char*, 5> sample_texts = {
    "@X0EWelcome back, @USER@! @X0BYou have@MINLEFT@ minutes left on node@NODE@.",
    "@X0AThe music of @BOARDNAME@ @X07is sent to your terminal as it plays.",
    "@X1FFile  @X1E SONG.ORB  @X0F|@X0C 4096 bytes @X07| @X0Dplayed@NUMTIMESON@ times",
    "@X07Plain text of a line without codes, as most of a menu screen is, to the caller.",
    "@X0CY@X0Ees, @X0CN@X0Eo @@ @X0B@SYSDATE@ @SYSTIME@@X07 - last on @LASTTIMEON@",
};

// The text printed at turn `i`.
inline const char* sample_text(long i) {
    return sample_texts[static_cast<std::size_t>(i) % sample_texts.size()];
}

} // namespace bench_output
