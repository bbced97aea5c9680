#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include "host_service.h"

namespace host {

// The body of one answer for Beast's serializer: a text, or slices of a file read as they are
// sent, so a large file never sits in memory whole. Content-Length is set by the caller.
struct AnswerBody {
    // File answers are read in pieces of this size.
    static constexpr std::size_t kChunk = 64 * 1024;

    struct value_type {
        std::string text;
        std::shared_ptr<const std::string> shared_text;  // sent instead of `text` when set
        std::shared_ptr<const OpenFile> file;
        std::vector<FileSegment> segments;
        std::string tail;
        bool omitted = false;  // an answer to HEAD: the head only
        // kChunk bytes to read file pieces into, owned by the connection and reused for each answer.
        char *buffer = nullptr;
    };

    class writer {
    public:
        using const_buffers_type = boost::asio::const_buffer;
        using Chunk = boost::optional<std::pair<const_buffers_type, bool>>;

        template <bool isRequest, class Fields>
        writer(const boost::beast::http::header<isRequest, Fields> &, const value_type &body)
            : m_body(body)
        { }

        void init(boost::beast::error_code &ec) { ec = {}; }
        Chunk get(boost::beast::error_code &ec);

    private:
        Chunk next_file_piece(boost::beast::error_code &ec);

        const value_type &m_body;
        bool m_text_sent = false;
        std::size_t m_segment = 0;
        bool m_lead_sent = false;
        std::uint64_t m_sent_of_segment = 0;
        bool m_tail_sent = false;
    };
};

}  // namespace host
