#pragma once

#include <optional>
#include <utility>
#include <variant>

#include <QString>

// In a namespace of its own: "Result" and "fail" are names that tests and tools use for their own
// things.
namespace outcome {

// How an operation that did not produce its value ended. Callers branch on the kind and show
// the message (or a text of their own for the kind); the message is one line, readable.
enum class FailureKind {
    Error,       // anything without a kind of its own; see the message
    Timeout,     // a wait ran out
    Connection,  // the other side could not be reached, or went away
    Refused,     // the other side answered, and said no
    Cancelled,   // asked to stop: nothing to show
};

struct Failure {
    FailureKind kind = FailureKind::Error;
    QString message;
};

// What new and reworked code hands back when it can fail: the value, or the failure. The place
// that decides builds one and returns it; the place that shows it reads it. No out-parameters
// and no exceptions between the two.
template <typename T>
class Result {
public:
    Result(T value) : m_value(std::move(value)) {}              // NOLINT: a value converts implicitly
    Result(Failure failure) : m_failure(std::move(failure)) {}  // NOLINT: so does a failure

    bool ok() const { return m_value.has_value(); }
    // The value; only when ok().
    const T &value() const { return *m_value; }
    T &value() { return *m_value; }
    // Only when !ok().
    const Failure &failure() const { return m_failure; }
    FailureKind kind() const { return m_failure.kind; }
    const QString &message() const { return m_failure.message; }

private:
    std::optional<T> m_value;
    Failure m_failure;
};

// For an operation that succeeds without a value.
using Status = Result<std::monostate>;

inline Failure fail(QString message, FailureKind kind = FailureKind::Error)
{
    return Failure{kind, std::move(message)};
}

inline Status done()
{
    return Status(std::monostate{});
}

}  // namespace outcome
