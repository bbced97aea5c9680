#pragma once

#include <list>

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

#include "widgets/remote_fetch.h"

class QLabel;

// Decoded pictures by address, up to a budget of bytes: storing past it lets the least recently
// used go first. Every operation holds the one mutex for the map operation only.
class PictureCache {
    Q_DISABLE_COPY_MOVE(PictureCache)

public:
    explicit PictureCache(qint64 budget_bytes) : m_budget(budget_bytes) {}

    // The picture, or a null one; a hit counts as a use.
    QImage value(const QString &address);
    // Stores (or replaces) the picture as the most recently used one. A picture larger than the
    // whole budget is not kept.
    void insert(const QString &address, const QImage &image);
    bool contains(const QString &address) const;
    qint64 bytes() const;
    qint64 budget() const { return m_budget; }

private:
    struct Entry {
        QString address;
        QImage image;
    };
    void remove_locked(std::list<Entry>::iterator entry);

    mutable QMutex m_mutex;
    std::list<Entry> m_entries;                           // most recent first; guarded by m_mutex
    QHash<QString, std::list<Entry>::iterator> m_index;  // guarded by m_mutex
    qint64 m_bytes = 0;                                  // guarded by m_mutex
    const qint64 m_budget;
};

// Fetches and decodes one remote picture on a background thread of its own and reports through
// its two signals. Like TextLoader it releases itself once its load has ended, so it may outlive
// its dialog.
class ImageLoader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageLoader)

public:
    explicit ImageLoader(QString image_url);

    const QString image_url;

    // Every picture decoded, by address, for the life of the process, within IMAGE_CACHE_BYTES:
    // past it the least recently used pictures go.
    static PictureCache _image_cache;
    static constexpr qint64 IMAGE_CACHE_BYTES = 192 * 1024 * 1024;

    // The whole load; reports only through the signals. Runs on the loader's thread.
    void load_image();
    // Starts the loader's one background thread and returns at once; later calls do nothing.
    // From here on the loader deletes itself after the load. Throws std::system_error when no
    // thread can be started, and the caller still owns the loader then.
    void start_loading();
    bool started() const { return m_started; }

signals:
    void image_loaded(const QImage &image);
    void load_failed(const QString &message);

private:
    bool m_started = false;
    remote_fetch::WorkerFence m_fence;  // last: destroyed first
};

// A modal, resizable window with the remote picture, fitted into 400 x 300, over a status line.
class ImageDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageDialog)

public:
    ImageDialog(const QString &image_url, const QString &title, QWidget *parent = nullptr);
    ~ImageDialog() override;

    QLabel *image_label = nullptr;
    QLabel *status_label = nullptr;
    // Null once a started loader has finished and released itself.
    QPointer<ImageLoader> loader;

public slots:
    void start_loading();
    void on_image_loaded(const QImage &image);
    void on_load_failed(const QString &message);
};
