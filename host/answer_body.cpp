/*
 * Feeds Beast's serializer one buffer per call to get. A HEAD answer yields nothing, and a text
 * answer yields its whole text once. A file answer walks the segments in order, sending each
 * segment's lead, then its bytes in pieces of at most kChunk read into the shared buffer, and
 * lastly the tail. The writer's fields record where that walk stands, and the bool in each chunk
 * tells Beast whether more may follow.
 */
#include "answer_body.h"

#include <algorithm>

namespace host {

AnswerBody::writer::Chunk AnswerBody::writer::get(boost::beast::error_code &ec)
{
    ec = {};
    if (m_body.omitted)
        return boost::none;
    if (!m_body.file) {
        if (m_text_sent)
            return boost::none;
        m_text_sent = true;
        const std::string &text = m_body.shared_text ? *m_body.shared_text : m_body.text;
        if (text.empty())
            return boost::none;
        return std::make_pair(boost::asio::const_buffer(text.data(), text.size()), false);
    }
    return next_file_piece(ec);
}

AnswerBody::writer::Chunk AnswerBody::writer::next_file_piece(boost::beast::error_code &ec)
{
    while (m_segment < m_body.segments.size()) {
        const FileSegment &segment = m_body.segments[m_segment];
        if (!m_lead_sent) {
            m_lead_sent = true;
            if (!segment.lead.empty())
                return std::make_pair(boost::asio::const_buffer(segment.lead.data(), segment.lead.size()), true);
        }
        if (m_sent_of_segment < segment.length) {
            // Example: a 150 KiB segment goes out as 64, 64 and 22 KiB pieces. The fourth pass
            // finds it done and moves on to the next segment, whose lead is still unsent.
            const std::size_t want
                = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, segment.length - m_sent_of_segment));
            const long long got = m_body.file->read_at(segment.offset + m_sent_of_segment, m_body.buffer, want);
            // A file cut short while it is sent ends the connection rather than padding the answer.
            if (got <= 0) {
                ec = boost::beast::http::error::short_read;
                return boost::none;
            }
            m_sent_of_segment += static_cast<std::uint64_t>(got);
            return std::make_pair(boost::asio::const_buffer(m_body.buffer, static_cast<std::size_t>(got)), true);
        }
        ++m_segment;
        m_lead_sent = false;
        m_sent_of_segment = 0;
    }
    if (m_tail_sent || m_body.tail.empty())
        return boost::none;
    m_tail_sent = true;
    return std::make_pair(boost::asio::const_buffer(m_body.tail.data(), m_body.tail.size()), false);
}

}  // namespace host
