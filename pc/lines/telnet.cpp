#include "pc/lines/telnet.hpp"

namespace pc::lines {

namespace {

using st = telnet_codec::state;

// What a received byte is to the parser.
enum class byte_class : std::uint8_t { plain, nul, cr, lf, iac, verb, sb, se, count };

enum class action : std::uint8_t {
    emit,       // the byte is data
    skip,       // the byte is consumed by the protocol
    emit_iac,   // IAC IAC: one data byte FFh
    store_verb, // WILL/WONT/DO/DONT: the option byte follows
    negotiate   // the option byte of a negotiation
};

struct transition {
    st next;
    action act;
};

constexpr std::size_t class_count = static_cast<std::size_t>(byte_class::count);
constexpr std::size_t state_count = 6;

constexpr byte_class classify(std::uint8_t b) {
    switch (b) {
    case telnet::nul:
        return byte_class::nul;
    case telnet::cr:
        return byte_class::cr;
    case telnet::lf:
        return byte_class::lf;
    case telnet::iac:
        return byte_class::iac;
    case telnet::will:
    case telnet::wont:
    case telnet::do_:
    case telnet::dont:
        return byte_class::verb;
    case telnet::sb:
        return byte_class::sb;
    case telnet::se:
        return byte_class::se;
    default:
        return byte_class::plain;
    }
}

// Rows by state, columns by class: plain, nul, cr, lf, iac, verb, sb, se.
constexpr transition table[state_count][class_count] = {
    // data: only IAC is special; CR starts the check for the NUL or LF of an Enter.
    {{st::data, action::emit},
     {st::data, action::emit},
     {st::after_cr, action::emit},
     {st::data, action::emit},
     {st::command, action::skip},
     {st::data, action::emit},
     {st::data, action::emit},
     {st::data, action::emit}},
    // after_cr: the NUL of CR NUL and the LF of CR LF are dropped: Enter is one CR either way.
    {{st::data, action::emit},
     {st::data, action::skip},
     {st::after_cr, action::emit},
     {st::data, action::skip},
     {st::command, action::skip},
     {st::data, action::emit},
     {st::data, action::emit},
     {st::data, action::emit}},
    // command: IAC IAC is a data byte, other commands (NOP, GA, AYT, ...) are dropped.
    {{st::data, action::skip},
     {st::data, action::skip},
     {st::data, action::skip},
     {st::data, action::skip},
     {st::data, action::emit_iac},
     {st::negotiate, action::store_verb},
     {st::sub, action::skip},
     {st::data, action::skip}},
    // negotiate: whatever comes is the option.
    {{st::data, action::negotiate},
     {st::data, action::negotiate},
     {st::data, action::negotiate},
     {st::data, action::negotiate},
     {st::data, action::negotiate},
     {st::data, action::negotiate},
     {st::data, action::negotiate},
     {st::data, action::negotiate}},
    // sub: everything up to IAC SE is dropped.
    {{st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub_command, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip}},
    // sub_command: IAC SE ends it, IAC IAC is an FFh inside it, anything else stays inside.
    {{st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::sub, action::skip},
     {st::data, action::skip}},
};

constexpr bool we_do(std::uint8_t option) {
    return option == telnet::opt_binary || option == telnet::opt_echo ||
           option == telnet::opt_suppress_go_ahead;
}

// The peer may send binary and without go-ahead; it must not echo, as the door echoes itself.
constexpr bool peer_may(std::uint8_t option) {
    return option == telnet::opt_binary || option == telnet::opt_suppress_go_ahead;
}

std::size_t put(std::uint8_t* reply, std::uint8_t verb, std::uint8_t option) {
    reply[0] = telnet::iac;
    reply[1] = verb;
    reply[2] = option;
    return 3;
}

} // namespace

// Answers only what changes an option's state (or refuses what was asked), so two sides that
// both answer every negotiation never loop. The answer to one of our own requests, agreed or
// refused, settles it and is not answered.
std::size_t telnet_codec::negotiate(std::uint8_t verb, std::uint8_t option, std::uint8_t* reply) {
    switch (verb) {
    case telnet::do_:
        if (local_asked_[option]) {
            local_asked_[option] = false;
            local_[option] = true;
            return 0;
        }
        if (!we_do(option)) return put(reply, telnet::wont, option);
        if (local_[option]) return 0;
        local_[option] = true;
        return put(reply, telnet::will, option);
    case telnet::dont:
        if (local_asked_[option]) {
            local_asked_[option] = false;
            local_[option] = false;
            return 0;
        }
        if (!local_[option]) return 0;
        local_[option] = false;
        return put(reply, telnet::wont, option);
    case telnet::will:
        if (remote_asked_[option]) {
            remote_asked_[option] = false;
            remote_[option] = true;
            return 0;
        }
        if (!peer_may(option)) return put(reply, telnet::dont, option);
        if (remote_[option]) return 0;
        remote_[option] = true;
        return put(reply, telnet::do_, option);
    case telnet::wont:
        if (remote_asked_[option]) {
            remote_asked_[option] = false;
            remote_[option] = false;
            return 0;
        }
        if (!remote_[option]) return 0;
        remote_[option] = false;
        return put(reply, telnet::dont, option);
    }
    return 0;
}

std::size_t telnet_codec::offer(std::uint8_t* out) {
    struct request {
        std::uint8_t verb;
        std::uint8_t option;
    };
    static constexpr request requests[] = {
        {telnet::will, telnet::opt_echo},
        {telnet::will, telnet::opt_suppress_go_ahead},
        {telnet::do_, telnet::opt_suppress_go_ahead},
        {telnet::will, telnet::opt_binary},
        {telnet::do_, telnet::opt_binary},
    };
    static_assert(sizeof requests / sizeof requests[0] * 3 == offer_size);
    std::size_t n = 0;
    for (const request& r : requests) {
        const bool ours = r.verb == telnet::will;
        std::array<bool, 256>& in_force = ours ? local_ : remote_;
        std::array<bool, 256>& asked = ours ? local_asked_ : remote_asked_;
        if (in_force[r.option] || asked[r.option]) continue;
        asked[r.option] = true;
        n += put(out + n, r.verb, r.option);
    }
    return n;
}

telnet_codec::decoded telnet_codec::decode(const std::uint8_t* in, std::size_t count,
                                           std::uint8_t* data, std::uint8_t* reply) {
    decoded out;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint8_t b = in[i];
        const transition& t =
            table[static_cast<std::size_t>(state_)][static_cast<std::size_t>(classify(b))];
        switch (t.act) {
        case action::emit:
            data[out.data++] = b;
            break;
        case action::skip:
            break;
        case action::emit_iac:
            data[out.data++] = telnet::iac;
            break;
        case action::store_verb:
            verb_ = b;
            break;
        case action::negotiate:
            out.reply += negotiate(verb_, b, reply + out.reply);
            break;
        }
        state_ = t.next;
    }
    return out;
}

std::size_t telnet_codec::encode(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[n++] = in[i];
        if (in[i] == telnet::iac) out[n++] = telnet::iac;
    }
    return n;
}

void telnet_codec::reset() {
    state_ = state::data;
    verb_ = 0;
    local_.fill(false);
    remote_.fill(false);
    local_asked_.fill(false);
    remote_asked_.fill(false);
}

} // namespace pc::lines
