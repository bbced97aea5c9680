#include "postgres_feedback_store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <memory>

#include "http_util.h"

namespace host {

namespace {

// Serialises creating the table when several hosts start at once: two concurrent
// "CREATE TABLE IF NOT EXISTS" can otherwise both try to create it, and one fails.
constexpr const char *kCreateTable = "BEGIN;"
                                     " SELECT pg_advisory_xact_lock(7311142070516547448);"
                                     " CREATE TABLE IF NOT EXISTS feedback ("
                                     " id BIGSERIAL PRIMARY KEY,"
                                     " created_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
                                     " contact TEXT NOT NULL,"
                                     " content TEXT NOT NULL);"
                                     " COMMIT";
constexpr const char *kInsert = "INSERT INTO feedback (contact, content) VALUES ($1, $2) RETURNING id";
constexpr const char *kSelect = "SELECT id, to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
                                " contact, content FROM feedback ORDER BY id";
// Seconds to wait for a connection, unless the URL names its own connect_timeout.
constexpr const char *kConnectTimeout = "10";

struct ResultDeleter {
    void operator()(PGresult *result) const { PQclear(result); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The password as written in the URL's user part and in a "password=" parameter, raw and decoded,
// so that no message can carry it in any of these forms, even from a URL libpq cannot read.
std::vector<std::string> password_forms(const std::string &url)
{
    std::vector<std::string> forms;
    const auto add = [&forms](const std::string &raw) {
        if (raw.empty())
            return;
        forms.push_back(raw);
        std::string decoded;
        if (percent_decode(raw, false, decoded) && decoded != raw && !decoded.empty())
            forms.push_back(decoded);
    };
    const std::size_t scheme_end = url.find("://");
    const std::size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    const std::size_t authority_end = std::min(url.find('/', start), url.find('?', start));
    const std::string authority = url.substr(start, authority_end == std::string::npos ? std::string::npos
                                                                                          : authority_end - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = at == std::string::npos ? std::string::npos : authority.find(':');
    if (colon != std::string::npos && colon < at)
        add(authority.substr(colon + 1, at - colon - 1));
    for (std::size_t found = url.find("password=", start); found != std::string::npos;
         found = url.find("password=", found + 1)) {
        const std::size_t value = found + 9;
        add(url.substr(value, url.find('&', value) - value));
    }
    return forms;
}

std::string replace_all(std::string text, const std::vector<std::string> &secrets)
{
    for (const auto &secret : secrets) {
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
            text.replace(at, secret.size(), "***");
    }
    return text;
}

// libpq's messages end in line breaks and may span lines; the host's errors are one line.
std::string one_line(const char *message)
{
    std::string text = message == nullptr ? std::string() : std::string(message);
    for (auto &c : text) {
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

void ignore_notice(void *, const char *) { }

}  // namespace

PostgresFeedbackStore::~PostgresFeedbackStore()
{
    if (m_conn != nullptr)
        PQfinish(m_conn);
}

std::string PostgresFeedbackStore::shown_url(const std::string &url)
{
    return replace_all(url, password_forms(url));
}

std::string PostgresFeedbackStore::failure(const std::string &what) const
{
    return m_shown + ": " + replace_all(what, m_secrets);
}

bool PostgresFeedbackStore::open(const std::string &url, Mode mode, std::string &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_secrets = password_forms(url);
    m_shown = replace_all(url, m_secrets);
    // Our settings come before the URL, so the URL's own win; the text encoding and read-only
    // listing come after it, since the store depends on them.
    const char *keywords[] = {"connect_timeout", "application_name", "dbname", "client_encoding", "options", nullptr};
    const char *values[] = {kConnectTimeout, "toolbox_host", url.c_str(), "UTF8",
        mode == Mode::ReadOnly ? "-c default_transaction_read_only=on" : nullptr, nullptr};
    m_conn = PQconnectdbParams(keywords, values, 1);
    if (m_conn == nullptr || PQstatus(m_conn) != CONNECTION_OK) {
        error = failure(m_conn == nullptr ? std::string("out of memory") : one_line(PQerrorMessage(m_conn)));
        return false;
    }
    // The server's notices ("relation already exists, skipping") are not the operator's business.
    PQsetNoticeProcessor(m_conn, ignore_notice, nullptr);
    return mode == Mode::ReadOnly || create_table(error);
}

bool PostgresFeedbackStore::create_table(std::string &error)
{
    const Result result(PQexec(m_conn, kCreateTable));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        error = failure(one_line(PQerrorMessage(m_conn)));
        return false;
    }
    return true;
}

bool PostgresFeedbackStore::connected(std::string &error)
{
    if (m_conn == nullptr) {
        error = "the feedback database is not open";
        return false;
    }
    if (PQstatus(m_conn) != CONNECTION_OK)
        PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        error = failure(one_line(PQerrorMessage(m_conn)));
        return false;
    }
    return true;
}

bool PostgresFeedbackStore::add(const std::string &contact, const std::string &content, std::int64_t &id,
    std::string &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!connected(error))
        return false;
    const char *values[] = {contact.c_str(), content.c_str()};
    const Result result(PQexecParams(m_conn, kInsert, 2, nullptr, values, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1) {
        error = failure(one_line(PQerrorMessage(m_conn)));
        return false;
    }
    id = std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
    return true;
}

bool PostgresFeedbackStore::list(std::vector<FeedbackRow> &rows, std::string &error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    rows.clear();
    if (!connected(error))
        return false;
    const Result result(PQexecParams(m_conn, kSelect, 0, nullptr, nullptr, nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        error = failure(one_line(PQerrorMessage(m_conn)));
        return false;
    }
    const int count = PQntuples(result.get());
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        FeedbackRow row;
        row.id = std::strtoll(PQgetvalue(result.get(), i, 0), nullptr, 10);
        row.created_at = PQgetvalue(result.get(), i, 1);
        row.contact.assign(PQgetvalue(result.get(), i, 2), static_cast<std::size_t>(PQgetlength(result.get(), i, 2)));
        row.content.assign(PQgetvalue(result.get(), i, 3), static_cast<std::size_t>(PQgetlength(result.get(), i, 3)));
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace host
