#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QThread>

#include "common/result.h"

class QProcess;

// Measures a video's duration and frame rate by running ffprobe on its address. One probe per
// load: started once, it ends after exactly one report (duration_loaded or duration_error).
class VideoDurationThread : public QThread {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VideoDurationThread)

public:
    static constexpr int TIMEOUT_MS = 15000;
    // What is kept of the child's output. A video's metadata is the host's to choose, and
    // ffprobe prints all of it: past this the child is stopped and the probe fails. Of its
    // error output only the start is kept for the report.
    static constexpr qint64 MAX_OUTPUT_BYTES = 8 * 1024 * 1024;
    static constexpr qint64 MAX_ERROR_OUTPUT_BYTES = 64 * 1024;

    explicit VideoDurationThread(const QString &video_url, QObject *parent = nullptr);
    ~VideoDurationThread() override;

    // Callable from any thread: kills a running ffprobe child at once, or keeps the run from
    // starting one. The run then ends with a failure report.
    void cancel();

    // Test seam: a shorter limit than TIMEOUT_MS. Call before start().
    void set_timeout_ms(int timeout_ms) { m_timeout_ms = timeout_ms; }

    // What one ffprobe JSON document says; exposed so the rate rules can be read in one place.
    struct ProbeInfo {
        double duration = 0.0;
        double display_rate = 30.0;
        double playback_rate = 30.0;
    };
    // Parses ffprobe's standard output; a failure's message is the complete text of the report.
    static outcome::Result<ProbeInfo> parse_probe_output(const QString &output);
    // The child's output as UTF-8 text: invalid bytes are dropped, line ends become "\n".
    static QString decode_output(const QByteArray &bytes);

    const QString video_url;

signals:
    void duration_loaded(double duration, double rate);
    void duration_error(const QString &text);

protected:
    void run() override;

private:
    // How the child ended, apart from its exit status.
    struct ChildEnd {
        bool failed_to_start = false;
        bool timed_out = false;
        bool cancelled = false;
        bool output_too_large = false;
        QByteArray output;  // at most MAX_OUTPUT_BYTES
        QByteArray errors;  // at most MAX_ERROR_OUTPUT_BYTES
    };

    // Runs ffprobe and returns its standard output; a failure's message is the full report text.
    outcome::Result<QString> run_ffprobe();
    // Starts the child and waits for it within the time limit, unless a cancel came first.
    ChildEnd run_child(QProcess &process);
    static outcome::Result<QString> probe_verdict(const ChildEnd &end, const QProcess &process);

    int m_timeout_ms = TIMEOUT_MS;
    QMutex m_mutex;                // guards the two fields below
    QProcess *m_process = nullptr;  // lives on the probe's thread while the child runs
    bool m_cancelled = false;
};
