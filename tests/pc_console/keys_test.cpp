// Terminal input to BIOS keys.
#include "pc/console/keys.hpp"

#include <gtest/gtest.h>

namespace {

using pc::console::extended_key;
using pc::console::key_decoder;
using pc::console::make_key;
namespace scan = pc::console::scan;

// One nanosecond past the timeout for bytes fed at time 0, so whatever is still pending then has
// run out.
constexpr std::int64_t later = pc::console::lone_escape_timeout_ns + 1;

// Runs one input through a fresh decoder: all bytes arrive together at time 0, then the clock
// jumps past the timeout. That jump is what turns a lone Esc, or a sequence cut short, into keys.
std::vector<std::uint16_t> decode(std::string_view bytes, bool let_time_pass = true) {
    key_decoder d;
    std::vector<std::uint16_t> keys;
    d.feed(bytes, 0, keys);
    if (let_time_pass) d.expire(later, keys);
    return keys;
}

// The name is only a pointer, so it must refer to text that outlives the table; here that is
// string literals.
struct key_case {
    const char* name;
    std::string bytes;
    std::vector<std::uint16_t> keys;
};

const std::uint16_t esc_key = make_key(scan::escape, 0x1B);
const std::uint16_t enter = make_key(scan::enter, 0x0D);

std::vector<key_case> key_cases() {
    // Some literals are split because a hex escape takes in every hex digit after it: "\x1b"
    // followed directly by "a" in one literal would be read as the single escape 1ba. "\x1bx"
    // needs no split, as x is no hex digit. Characters outside ASCII are expected as scan code 0
    // with their code page 437 byte, so U+00E9 gives 0x82.
    std::vector<key_case> cases = {
        {"letter", "a", {make_key(0x1E, 'a')}},
        {"capital and digit", "Z7", {make_key(0x2C, 'Z'), make_key(0x08, '7')}},
        {"blank", " ", {make_key(0x39, ' ')}},
        {"enter CR", "\r", {enter}},
        {"enter LF", "\n", {enter}},
        {"CR LF is one line end", "\r\n", {enter}},
        {"two CRs are two", "\r\r", {enter, enter}},
        {"LF CR LF", "\n\r\n", {enter, enter}},
        {"backspace DEL", "\x7f", {make_key(scan::backspace, 8)}},
        {"backspace BS", "\b", {make_key(scan::backspace, 8)}},
        {"tab", "\t", {make_key(scan::tab, 9)}},
        {"ctrl-C", "\x03", {make_key(0x2E, 0x03)}},
        {"ctrl-S", "\x13", {make_key(0x1F, 0x13)}},
        {"ctrl-Q", "\x11", {make_key(0x10, 0x11)}},
        {"lone Esc after the timeout", "\x1b", {esc_key}},
        {"Esc Esc", "\x1b\x1b", {esc_key, esc_key}},
        {"Esc then F1", "\x1b\x1bOP", {esc_key, extended_key(scan::f1)}},
        {"Esc then control byte", "\x1b\r", {esc_key, enter}},
        {"Alt-X", "\x1bx", {extended_key(45)}},
        {"Alt-N", "\x1bN", {extended_key(49)}},
        {"Alt-A",
         "\x1b"
         "a",
         {extended_key(30)}},
        {"Alt-1 and Alt-0",
         "\x1b"
         "1\x1b"
         "0",
         {extended_key(0x78), extended_key(0x81)}},
        {"Alt-O cut short", "\x1bO", {extended_key(0x18)}},
        {"Esc [ cut short is Alt-[", "\x1b[", {extended_key(0x1A)}},
        {"unknown sequence dropped", "\x1b[99~a", {make_key(0x1E, 'a')}},
        {"device report dropped", "\x1b[12;40R", {}},
        {"ctrl-up counts as up", "\x1b[1;5A", {extended_key(scan::up)}},
        {"alt-page-down counts as page down", "\x1b[6;3~", {extended_key(scan::page_down)}},
        {"control byte abandons a sequence", "\x1b[1\r", {enter}},
        {"UTF-8 e acute", "\xc3\xa9", {make_key(0, 0x82)}},
        {"UTF-8 box corner", "\xe2\x94\x8c", {make_key(0, 0xDA)}},
        {"UTF-8 no-break space", "\xc2\xa0", {make_key(0, 0xFF)}},
        {"UTF-8 euro sign dropped",
         "\xe2\x82\xac"
         "b",
         {make_key(0x30, 'b')}},
        {"UTF-8 emoji dropped", "\xf0\x9f\x98\x80", {}},
        {"stray continuation dropped",
         "\x80"
         "c",
         {make_key(0x2E, 'c')}},
        {"broken UTF-8 then letter",
         "\xc3"
         "d",
         {make_key(0x20, 'd')}},
        {"overlong form dropped", "\xc0\xaf", {}},
    };
    // Several terminal dialects send different bytes for one key, and they must all give the same
    // scan code: F1 comes as Esc O P, Esc [ 11 ~ or Esc [ [ A, and each is 59.
    struct {
        const char* bytes;
        std::uint8_t scan_code;
    } sequences[] = {
        {"\x1bOP", 59},   {"\x1bOQ", 60},   {"\x1bOR", 61},   {"\x1bOS", 62},   {"\x1b[11~", 59},
        {"\x1b[12~", 60}, {"\x1b[13~", 61}, {"\x1b[14~", 62}, {"\x1b[15~", 63}, {"\x1b[17~", 64},
        {"\x1b[18~", 65}, {"\x1b[19~", 66}, {"\x1b[20~", 67}, {"\x1b[21~", 68}, {"\x1b[[A", 59},
        {"\x1b[[B", 60},  {"\x1b[[C", 61},  {"\x1b[[D", 62},  {"\x1b[[E", 63},  {"\x1b[A", 72},
        {"\x1b[B", 80},   {"\x1b[C", 77},   {"\x1b[D", 75},   {"\x1bOA", 72},   {"\x1bOB", 80},
        {"\x1bOC", 77},   {"\x1bOD", 75},   {"\x1b[H", 71},   {"\x1b[F", 79},   {"\x1bOH", 71},
        {"\x1bOF", 79},   {"\x1b[1~", 71},  {"\x1b[4~", 79},  {"\x1b[7~", 71},  {"\x1b[8~", 79},
        {"\x1b[2~", 82},  {"\x1b[3~", 83},  {"\x1b[5~", 73},  {"\x1b[6~", 81},
    };
    for (const auto& s : sequences)
        cases.push_back({s.bytes, s.bytes, {extended_key(s.scan_code)}});
    return cases;
}

TEST(key_decoder, table_of_inputs) {
    for (const auto& c : key_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), c.keys);
    }
}

// Reads from a socket or terminal may cut a sequence anywhere, so the decoder has to keep its
// state between calls. The same table is used, so a case added there is tested both whole and
// split.
TEST(key_decoder, every_sequence_split_byte_by_byte_decodes_the_same) {
    for (const auto& c : key_cases()) {
        SCOPED_TRACE(c.name);
        key_decoder d;
        std::vector<std::uint16_t> keys;
        for (char b : c.bytes) {
            d.feed(std::string_view(&b, 1), 0, keys);
            // Time does not add up over the loop: each byte is fed at time 0 and the check is at
            // half the timeout, so a pending Esc must survive however many bytes the case has.
            d.expire(pc::console::lone_escape_timeout_ns / 2, keys); // before the timeout
        }
        // Needed for cases that end in the middle of something, such as the lone Esc, which give
        // their last key only now.
        d.expire(later, keys);
        EXPECT_EQ(keys, c.keys);
    }
}

// Pins the exact edge: fed at 1000, the Esc is still held one nanosecond before 1000 plus the
// timeout and comes out at that very instant. INT64_MAX is the deadline when nothing is pending,
// both before the Esc and after it is delivered.
TEST(key_decoder, esc_waits_for_the_timeout_and_says_when) {
    key_decoder d;
    std::vector<std::uint16_t> keys;
    EXPECT_EQ(d.deadline_ns(), INT64_MAX);
    d.feed("\x1b", 1000, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_EQ(d.deadline_ns(), 1000 + pc::console::lone_escape_timeout_ns);
    d.expire(1000 + pc::console::lone_escape_timeout_ns - 1, keys);
    EXPECT_TRUE(keys.empty());
    d.expire(1000 + pc::console::lone_escape_timeout_ns, keys);
    EXPECT_EQ(keys, std::vector<std::uint16_t>{esc_key});
    EXPECT_EQ(d.deadline_ns(), INT64_MAX);
}

TEST(key_decoder, over_long_sequence_is_dropped_without_growing) {
    // The 5000 digits and the closing ~ must be swallowed as one sequence. If the decoder gave up
    // halfway, the remaining digits would come out as typed keys before the x.
    std::string junk = "\x1b[" + std::string(5000, '1') + "~x";
    EXPECT_EQ(decode(junk), std::vector<std::uint16_t>{make_key(0x2D, 'x')});
}

} // namespace
