#pragma once

#include <QDialog>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>

class QLabel;

// Fetches and decodes one remote picture on a background thread of its own and reports through
// its two signals. Like TextLoader it releases itself once its load has ended, so it may outlive
// its dialog.
class ImageLoader : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageLoader)

public:
    explicit ImageLoader(QString image_url);

    const QString image_url;

    // Every picture decoded once, by address, for the life of the process; never evicted.
    // Each look-up and store holds the mutex for the map operation only.
    static QHash<QString, QImage> _image_cache;
    static QMutex _image_cache_mutex;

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
