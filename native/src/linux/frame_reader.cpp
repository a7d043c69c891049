#include "linux/frame_reader.h"

#include <algorithm>

namespace rizori::linux_shell {

namespace {

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint32_t get_u32(std::string_view in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

}  // namespace

std::string encode_frame(uint32_t tag, std::string_view data) {
    std::string frame;
    frame.reserve(8 + data.size());
    put_u32(frame, tag);
    put_u32(frame, static_cast<uint32_t>(data.size()));
    frame.append(data);
    return frame;
}

FrameReader::State FrameReader::feed(std::string_view bytes) {
    if (m_state != State::incomplete) return m_state;
    if (m_header.size() < 8) {
        const size_t take = std::min(bytes.size(), 8 - m_header.size());
        m_header.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (m_header.size() < 8) return m_state;
        m_tag = get_u32(m_header, 0);
        m_size = get_u32(m_header, 4);
        if (m_size > m_max_bytes) return m_state = State::oversized;
        m_data.reserve(m_size);
    }
    const size_t take = std::min(bytes.size(), static_cast<size_t>(m_size) - m_data.size());
    m_data.append(bytes.substr(0, take));
    if (m_data.size() == m_size) m_state = State::complete;
    return m_state;
}

}  // namespace rizori::linux_shell
