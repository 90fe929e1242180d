// The telnet codec on its own: what reaches the program, what is answered, in any split.
#include "pc/lines/telnet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using pc::lines::telnet_codec;

// Gathers the output of every decode call in a run. Data for the program and replies for the peer
// are kept apart, so a case checks the bytes of each stream but not how the two interleave.
struct decode_result {
    std::string data;
    std::string reply;
};

// Feeds the input to one codec in chunks of at most piece bytes, so a command cut by a chunk
// boundary decodes correctly only if the codec carries its state into the next call. The piece
// must not be zero, or the loop would never advance on non-empty input. Empty input makes no
// decode call and gives two empty strings.
decode_result decode_in_pieces(telnet_codec& codec, const std::string& in, std::size_t piece) {
    decode_result r;
    for (std::size_t at = 0; at < in.size(); at += piece) {
        std::string part = in.substr(at, piece);
        std::vector<std::uint8_t> data(part.size());
        // A reply can be longer than the chunk that triggers it. In pieces of one byte, the option
        // byte that completes IAC DO BINARY arrives alone and brings a three-byte answer, so the
        // buffer needs the slack on top of the chunk size.
        std::vector<std::uint8_t> reply(part.size() + telnet_codec::reply_slack);
        auto d = codec.decode(reinterpret_cast<const std::uint8_t*>(part.data()), part.size(),
                              data.data(), reply.data());
        r.data.append(reinterpret_cast<const char*>(data.data()), d.data);
        r.reply.append(reinterpret_cast<const char*>(reply.data()), d.reply);
    }
    return r;
}

// The byte fields are std::string rather than char pointers because several cases contain NUL
// bytes, which would end a C string early.
struct decode_case {
    const char* what;
    std::string in;
    std::string data;
    std::string reply;
};

// These are strings, not characters, so that the cases can join them with +. Writing the bytes
// inline is risky: a hexadecimal escape takes in every hex digit after it, which is why an
// expected value below is split between "\xFF" and "b".
const std::string IAC = "\xFF", DO = "\xFD", DONT = "\xFE", WILL = "\xFB", WONT = "\xFC",
                  SB = "\xFA", SE = "\xF0";
// BINARY is built from a character because the literal "\0" would convert to an empty string. The
// byte values 0, 1 and 3 of BINARY, ECHO and SGA are also the numbers passed to local_option and
// remote_option further down.
const std::string BINARY{'\0'}, ECHO = "\x01", SGA = "\x03", TTYPE = "\x18", NAWS = "\x1F";

// The table uses the strings above while it is being initialised, so it must stay below them. Only
// the CR directly before a NUL or LF absorbs it: CR CR LF gives two CRs, and a command in between
// breaks the pair. An option is answered when its state changes or a request is refused, so a
// second DO BINARY, or a DONT for an option that was never on, brings no reply.
const decode_case decode_cases[] = {
    {"plain bytes pass", "hello\t\x7F\x01", "hello\t\x7F\x01", ""},
    {"IAC IAC is one FFh", "a" + IAC + IAC + "b",
     "a\xFF"
     "b",
     ""},
    {"CR NUL is CR", std::string("x\r\0y", 4), "x\ry", ""},
    {"CR CR NUL keeps both CRs", std::string("\r\r\0", 3), "\r\r", ""},
    {"a NUL not after CR stays", std::string("a\0b", 3), std::string("a\0b", 3), ""},
    {"CR LF is CR", "ab\r\ncd\r\n", "ab\rcd\r", ""},
    {"CR CR LF keeps both CRs", "\r\r\n", "\r\r", ""},
    {"a lone LF stays", "a\nb\n\n", "a\nb\n\n", ""},
    {"LF CR LF is LF CR", "\n\r\n", "\n\r", ""},
    {"a command between CR and LF leaves the LF", "\r" + IAC + "\xF1\n", "\r\n", ""},
    {"commands are dropped", "a" + IAC + "\xF1" + IAC + "\xF9" + "b", "ab", ""},
    {"DO BINARY is agreed", IAC + DO + BINARY, "", IAC + WILL + BINARY},
    {"DO SGA and DO ECHO are agreed", IAC + DO + SGA + IAC + DO + ECHO, "",
     IAC + WILL + SGA + IAC + WILL + ECHO},
    {"WILL BINARY and WILL SGA are agreed", IAC + WILL + BINARY + IAC + WILL + SGA, "",
     IAC + DO + BINARY + IAC + DO + SGA},
    {"the peer must not echo", IAC + WILL + ECHO, "", IAC + DONT + ECHO},
    {"unknown DO is refused", IAC + DO + TTYPE, "", IAC + WONT + TTYPE},
    {"unknown WILL is refused", IAC + WILL + NAWS, "", IAC + DONT + NAWS},
    {"an agreed option is answered once", IAC + DO + BINARY + IAC + DO + BINARY, "",
     IAC + WILL + BINARY},
    {"DONT after DO is acknowledged", IAC + DO + ECHO + IAC + DONT + ECHO, "",
     IAC + WILL + ECHO + IAC + WONT + ECHO},
    {"DONT of an option never on is not answered", IAC + DONT + TTYPE, "", ""},
    {"WONT after WILL is acknowledged", IAC + WILL + SGA + IAC + WONT + SGA, "",
     IAC + DO + SGA + IAC + DONT + SGA},
    {"subnegotiation is dropped, FFh inside it too",
     "a" + IAC + SB + NAWS + std::string("\0\x50", 2) + IAC + IAC + IAC + SE + "b", "ab", ""},
    {"bytes F0h-FEh outside commands are data", "\xF0\xFA\xFB\xFE", "\xF0\xFA\xFB\xFE", ""},
};

TEST(telnet_codec_test, decodes_whole_and_split_at_every_point) {
    for (const decode_case& c : decode_cases) {
        // Pieces of one byte put a boundary between each two neighbouring bytes, and pieces of two
        // also cut the three-byte commands unevenly. The fallback to 1 keeps the step above zero
        // should a case have empty input.
        for (std::size_t piece : {c.in.size() ? c.in.size() : 1, std::size_t{1}, std::size_t{2}}) {
            // The codec is new for each pass because agreed options persist. If it were reused,
            // the second pass over DO BINARY would find the option already on and give an empty
            // reply.
            telnet_codec codec;
            decode_result r = decode_in_pieces(codec, c.in, piece);
            EXPECT_EQ(r.data, c.data) << c.what << " (pieces of " << piece << ")";
            EXPECT_EQ(r.reply, c.reply) << c.what << " (pieces of " << piece << ")";
        }
    }
}

// The offer a connection starts with, and the peer's answers to it: agreed or refused, each
// settles its request and is answered by nothing, so the two sides never loop.
TEST(telnet_codec_test, the_offer_and_its_answers) {
    // Five requests of three bytes make 15 bytes, which offer_size has to match. ECHO is offered
    // in one direction only, SGA and BINARY in both.
    const std::string offer = IAC + WILL + ECHO + IAC + WILL + SGA + IAC + DO + SGA + IAC + WILL +
                              BINARY + IAC + DO + BINARY;
    // The flags are the option states expected after the answers: "here" is read through
    // local_option and "there" through remote_option. Echo has only the local side.
    struct answer_case {
        const char* what;
        std::string answers;
        std::string reply;
        bool echo, sga_here, sga_there, binary_here, binary_there;
        std::string reply_to_do_echo; // what a DO ECHO that follows is answered with
    };
    // In the second case DONT ECHO settles the offer as refused, so a later DO ECHO counts as a
    // new request and is answered with WILL ECHO. In the last case the echo offer is still open,
    // so the same DO ECHO is taken as its answer and gets no reply.
    const answer_case cases[] = {
        {"all agreed",
         IAC + DO + ECHO + IAC + DO + SGA + IAC + WILL + SGA + IAC + DO + BINARY + IAC + WILL +
             BINARY,
         "", true, true, true, true, true, ""},
        {"echo refused, binary one way",
         IAC + DONT + ECHO + IAC + DO + SGA + IAC + WILL + SGA + IAC + DO + BINARY + IAC + WONT +
             BINARY,
         "", false, true, true, true, false, IAC + WILL + ECHO},
        // A client's own request crossing the offer is taken as the answer to it.
        {"the peer asks for what was offered", IAC + WILL + BINARY + IAC + DO + ECHO, "", true,
         false, false, false, true, ""},
        // What was not offered is still refused.
        {"and asks for more", IAC + WILL + TTYPE + IAC + DO + NAWS,
         IAC + DONT + TTYPE + IAC + WONT + NAWS, false, false, false, false, false, ""},
    };
    for (const answer_case& c : cases) {
        for (std::size_t piece : {c.answers.size(), std::size_t{1}}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            telnet_codec codec;
            std::vector<std::uint8_t> out(telnet_codec::offer_size);
            ASSERT_EQ(codec.offer(out.data()), telnet_codec::offer_size);
            EXPECT_EQ(std::string(out.begin(), out.end()), offer);
            EXPECT_EQ(codec.offer(out.data()), 0u) << "what is asked for is not asked again";
            decode_result r = decode_in_pieces(codec, c.answers, piece);
            EXPECT_EQ(r.data, "");
            EXPECT_EQ(r.reply, c.reply);
            EXPECT_EQ(codec.local_option(1), c.echo);
            EXPECT_EQ(codec.local_option(3), c.sga_here);
            EXPECT_EQ(codec.remote_option(3), c.sga_there);
            EXPECT_EQ(codec.local_option(0), c.binary_here);
            EXPECT_EQ(codec.remote_option(0), c.binary_there);
            // Echo in force, or still asked for, is not answered; refused, it is agreed anew.
            EXPECT_EQ(decode_in_pieces(codec, IAC + DO + ECHO, 3).reply, c.reply_to_do_echo);
        }
    }
}

TEST(telnet_codec_test, remembers_the_options_in_force) {
    telnet_codec codec;
    // The input is nine bytes, so a piece of 64 passes it in a single call. WILL ECHO is refused,
    // which is why remote option 1 stays off while both directions of BINARY are on.
    decode_in_pieces(codec, IAC + DO + BINARY + IAC + WILL + BINARY + IAC + WILL + ECHO, 64);
    EXPECT_TRUE(codec.local_option(0));
    EXPECT_TRUE(codec.remote_option(0));
    EXPECT_FALSE(codec.remote_option(1));
    codec.reset();
    EXPECT_FALSE(codec.local_option(0));
}

// Encoding can double the length at worst, so the output has twice the input's size. Here three of
// the eight bytes are FFh, which gives 8 + 3 = 11. CR, LF and NUL go out unchanged, although
// decoding drops a NUL or LF after a CR.
TEST(telnet_codec_test, encode_doubles_every_ffh_and_nothing_else) {
    // The literal is split after the first FFh so that the letter a is not read as part of the
    // escape. The explicit length keeps the NUL and what follows it.
    const std::string in_all("\xFF"
                             "a\r\n\0\xFF\xFF\xFE",
                             8);
    std::vector<std::uint8_t> out(2 * in_all.size());
    std::size_t n = telnet_codec::encode(reinterpret_cast<const std::uint8_t*>(in_all.data()),
                                         in_all.size(), out.data());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), n),
              std::string("\xFF\xFF"
                          "a\r\n\0\xFF\xFF\xFF\xFF\xFE",
                          11));
}

} // namespace
