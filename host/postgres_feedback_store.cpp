#include "postgres_feedback_store.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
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
// Seconds to wait for a connection at start, unless the URL names its own connect_timeout. Once
// the host serves, a connection is opened again within the post's own deadline.
constexpr const char *kConnectTimeout = "10";
// A server that stops answering is noticed within about 10 s even when nothing is being sent,
// and data it does not acknowledge fails the connection after 9 s; both under nginx's 15 s.
constexpr const char *kKeepalivesIdle = "5";
constexpr const char *kKeepalivesInterval = "2";
constexpr const char *kKeepalivesCount = "2";
constexpr const char *kTcpUserTimeoutMs = "9000";
// A COMMIT sent before the deadline may take this long past it: once the row is inserted, giving up
// would leave its fate unknown, which is worse than a late answer.
constexpr std::chrono::seconds kCommitGrace{3};

using Clock = std::chrono::steady_clock;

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

// Waits until the socket can be read (or written); false at `until` or on an error.
bool wait_socket(int fd, bool for_write, Clock::time_point until)
{
    if (fd < 0)
        return false;
    for (;;) {
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&entry, 1, static_cast<int>(std::min(left, 1000LL)));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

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
    const StoreTurn::Hold turn(m_turn);
    m_secrets = password_forms(url);
    m_shown = replace_all(url, m_secrets);
    // Our settings come before the URL, so the URL's own win; the text encoding and read-only
    // listing come after it, since the store depends on them.
    const char *keywords[] = {"connect_timeout", "keepalives", "keepalives_idle", "keepalives_interval",
        "keepalives_count", "tcp_user_timeout", "application_name", "dbname", "client_encoding", "options", nullptr};
    const char *values[] = {kConnectTimeout, "1", kKeepalivesIdle, kKeepalivesInterval, kKeepalivesCount,
        kTcpUserTimeoutMs, "toolbox_host", url.c_str(), "UTF8",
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

void PostgresFeedbackStore::drop()
{
    const int fd = PQsocket(m_conn);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    m_broken = true;
}

PostgresFeedbackStore::Step PostgresFeedbackStore::ready(Deadline deadline, std::string &error)
{
    if (m_conn == nullptr) {
        error = "the feedback database is not open";
        return Step::Failed;
    }
    if (!m_broken && PQstatus(m_conn) == CONNECTION_OK) {
        // A server that restarted or ended this connection has said so on the socket, and closed
        // it; reading that now finds out before a statement is spent on a dead connection.
        // Its last words and the end of the stream may come apart, so the socket is read until
        // it has nothing more.
        for (int reads = 0; reads < 8 && !m_broken; ++reads) {
            pollfd entry{PQsocket(m_conn), POLLIN, 0};
            if (::poll(&entry, 1, 0) <= 0)
                break;
            if (!PQconsumeInput(m_conn) || PQstatus(m_conn) != CONNECTION_OK)
                m_broken = true;
        }
    }
    if (!m_broken && PQstatus(m_conn) == CONNECTION_OK)
        return Step::Done;
    // Opened again without blocking, so the post's deadline holds here too.
    if (!PQresetStart(m_conn)) {
        error = one_line(PQerrorMessage(m_conn));
        return Step::Failed;
    }
    for (;;) {
        const PostgresPollingStatusType state = PQresetPoll(m_conn);
        if (state == PGRES_POLLING_OK) {
            m_broken = false;
            return Step::Done;
        }
        if (state == PGRES_POLLING_FAILED) {
            error = one_line(PQerrorMessage(m_conn));
            return Step::Failed;
        }
        if (!wait_socket(PQsocket(m_conn), state == PGRES_POLLING_WRITING, deadline)) {
            error = "no connection to the database before the deadline";
            return Step::Late;
        }
    }
}

PostgresFeedbackStore::Step PostgresFeedbackStore::run(const char *sql, const std::vector<const char *> &values,
    Deadline until, std::string &error, std::int64_t *first_value)
{
    const int sent = values.empty() ? PQsendQuery(m_conn, sql)
                                    : PQsendQueryParams(m_conn, sql, static_cast<int>(values.size()), nullptr,
                                          values.data(), nullptr, nullptr, 0);
    if (!sent) {
        error = one_line(PQerrorMessage(m_conn));
        return Step::NotSent;
    }
    for (int flushed = PQflush(m_conn); flushed != 0; flushed = PQflush(m_conn)) {
        if (flushed < 0) {
            error = one_line(PQerrorMessage(m_conn));
            return Step::Failed;
        }
        if (!wait_socket(PQsocket(m_conn), true, until)) {
            error = "the database took no more of the statement before the deadline";
            return Step::Late;
        }
    }
    Step outcome = Step::Done;
    for (;;) {
        while (PQisBusy(m_conn)) {
            if (!wait_socket(PQsocket(m_conn), false, until)) {
                error = "the database did not answer before the deadline";
                return Step::Late;
            }
            if (!PQconsumeInput(m_conn)) {
                error = one_line(PQerrorMessage(m_conn));
                return Step::Failed;
            }
        }
        const Result result(PQgetResult(m_conn));
        if (!result)
            return outcome;
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (outcome == Step::Done) {
                error = one_line(PQresultErrorMessage(result.get()));
                // The server's own statement time-out: the statement was cancelled, nothing kept.
                const char *state = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
                outcome = state != nullptr && std::string(state) == "57014" ? Step::Late : Step::Failed;
            }
        } else if (first_value != nullptr && status == PGRES_TUPLES_OK && PQntuples(result.get()) == 1) {
            *first_value = std::strtoll(PQgetvalue(result.get(), 0, 0), nullptr, 10);
            first_value = nullptr;
        }
    }
}

// One transaction per post: BEGIN, then the INSERT, then COMMIT, each waited for only until the
// deadline. A post that is not committed by then is answered as late and its connection given up,
// which rolls it back, so nothing answered as a failure is stored afterwards. BEGIN goes first on
// its own, so when it fails on a broken connection the INSERT has certainly not reached the
// server, and the post is tried once more on a fresh connection.
FeedbackStore::Added PostgresFeedbackStore::add(const std::string &contact, const std::string &content,
    Deadline deadline, std::int64_t &id, std::string &error)
{
    const StoreTurn::Hold turn(m_turn, deadline);
    if (!turn.held()) {
        error = failure("the post waited past its deadline for the store");
        return Added::Late;
    }
    std::string why;
    Step step = Step::Failed;
    for (int attempt = 0; attempt < 2; ++attempt) {
        step = ready(deadline, why);
        if (step != Step::Done)
            break;
        const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            why = "no time left for the statement";
            step = Step::Late;
            break;
        }
        const std::string begin = "BEGIN; SET LOCAL statement_timeout = "
            + std::to_string(deadline == Deadline::max() ? 0LL : std::max(left, 1LL));
        step = run(begin.c_str(), {}, deadline, why);
        if (step == Step::Done || step == Step::Late)
            break;
        if (step != Step::NotSent && PQstatus(m_conn) == CONNECTION_OK)
            break;
        m_broken = true;
    }
    if (step == Step::Done) {
        const std::vector<const char *> values{contact.c_str(), content.c_str()};
        id = 0;
        step = run(kInsert, values, deadline, why, &id);
        if (step == Step::Done && id == 0) {
            why = "the insert gave no id";
            step = Step::Failed;
        }
        if (step == Step::Done) {
            step = run("COMMIT", {}, deadline == Deadline::max() ? deadline : deadline + kCommitGrace, why);
            if (step == Step::Late) {
                why = "the commit did not answer in time, so the post may or may not be kept";
                step = Step::Failed;
            }
        }
    }
    if (step == Step::Done)
        return Added::Stored;
    // Whatever the connection holds of this post is given up with it.
    if (PQstatus(m_conn) == CONNECTION_OK)
        drop();
    else
        m_broken = true;
    error = failure(why);
    return step == Step::Late ? Added::Late : Added::Failed;
}

bool PostgresFeedbackStore::list(std::vector<FeedbackRow> &rows, std::string &error)
{
    const StoreTurn::Hold turn(m_turn);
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
