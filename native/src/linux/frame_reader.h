#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rizori::linux_shell {

// One frame on the single-instance socket: tag (u32, little endian), byte count (u32, little
// endian), the bytes.
std::string encode_frame(uint32_t tag, std::string_view data);

// Reads one frame as its bytes arrive, in pieces of any size. A count above the limit is refused
// as soon as the header is in, before any of its bytes are kept; bytes after the frame are
// ignored.
class FrameReader {
  public:
    enum class State { incomplete, complete, oversized };

    explicit FrameReader(uint32_t max_bytes) : m_max_bytes(max_bytes) {}

    State feed(std::string_view bytes);
    State state() const { return m_state; }
    // Meaningful once complete.
    uint32_t tag() const { return m_tag; }
    std::string_view data() const { return m_data; }

  private:
    uint32_t m_max_bytes;
    State m_state = State::incomplete;
    std::string m_header;
    uint32_t m_tag = 0;
    uint32_t m_size = 0;
    std::string m_data;
};

}  // namespace rizori::linux_shell
