// The first instance reads whatever a peer sends, in pieces of any size: never more than the
// limit is kept, the pieces make no difference, and what a second start sends reads back as sent.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "linux/frame_reader.h"

using rizori::linux_shell::FrameReader;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t limit = 1u + data[0] * 64u;
    const size_t piece = 1 + data[1] % 13;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

    FrameReader whole(limit);
    whole.feed(bytes);
    FrameReader pieces(limit);
    for (size_t at = 0; at < bytes.size(); at += piece) pieces.feed(bytes.substr(at, piece));
    if (whole.state() != pieces.state()) std::abort();
    if (whole.state() == FrameReader::State::complete) {
        if (whole.tag() != pieces.tag() || whole.data() != pieces.data()) std::abort();
        if (whole.data().size() > limit) std::abort();
        if (rizori::linux_shell::encode_frame(whole.tag(), whole.data()) !=
            bytes.substr(0, 8 + whole.data().size()))
            std::abort();
    }
    if (bytes.size() < 8 && whole.state() != FrameReader::State::incomplete) std::abort();

    // A frame we send is read back whole, whatever follows it.
    const std::string sent = rizori::linux_shell::encode_frame(0x607, bytes.substr(0, limit));
    FrameReader back(limit);
    for (size_t at = 0; at < sent.size(); at += piece)
        back.feed(std::string_view(sent).substr(at, piece));
    back.feed(bytes);
    if (back.state() != FrameReader::State::complete || back.data() != bytes.substr(0, limit))
        std::abort();
    return 0;
}
