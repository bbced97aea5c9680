#include "widgets/image_dialog.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <QVBoxLayout>

#include "common/code_points.h"
#include "net/http_client.h"
#include "widgets/outside_text.h"
#include "widgets/remote_fetch.h"
#include "widgets/safe_picture.h"

using outcome::fail;
using outcome::Result;

namespace {

// A picture's bytes as they come, compressed: a 24-megapixel JPEG is some 10 MB.
constexpr qint64 IMAGE_MAX_BODY_BYTES = 32 * 1024 * 1024;
constexpr int START_DELAY_MS = 100;
constexpr int AREA_WIDTH = 400;
constexpr int AREA_HEIGHT = 300;
constexpr int DISPLAY_ERROR_CHARS = 30;

const QString LOADING_SHEET = QStringLiteral(
    "background-color: #f5f5f5; border: 2px dashed #ddd; border-radius: 8px; font-size: 14px;"
    " color: #666; padding: 20px;");
const QString LOADED_SHEET = QStringLiteral("background: transparent; border: none;");
const QString STATUS_SHEET = QStringLiteral("font-size: 12px; color: #888;");

// The size a picture is shown at: fitted into the 400 x 300 area, aspect kept, never enlarged.
// A very thin picture keeps at least one pixel on each side instead of vanishing.
QSize shown_size(const QSize &size)
{
    if (size.width() <= AREA_WIDTH && size.height() <= AREA_HEIGHT)
        return size;
    const double ratio = std::min(double(AREA_WIDTH) / size.width(), double(AREA_HEIGHT) / size.height());
    const QSize box(int(size.width() * ratio), int(size.height() * ratio));
    // Qt's aspect-keeping fit into the box, which truncates once more (401 x 300 gives 399 x 299).
    return size.scaled(box.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

// One picture is decoded at a time in the whole process: loaders whose dialogs were closed one
// after another must not each hold a full-size picture at the same moment.
QMutex &decode_mutex()
{
    static QMutex *const mutex = new QMutex;  // never destroyed: an abandoned loader may use it at exit
    return *mutex;
}

}  // namespace

QImage PictureCache::value(const QString &address)
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.constFind(address);
    if (found == m_index.cend())
        return {};
    m_entries.splice(m_entries.begin(), m_entries, *found);
    return m_entries.front().image;
}

void PictureCache::insert(const QString &address, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_index.find(address);
    if (found != m_index.end())
        remove_locked(*found);
    const qint64 size = image.sizeInBytes();
    if (size > m_budget)
        return;
    m_entries.push_front(Entry{address, image});
    m_index.insert(address, m_entries.begin());
    m_bytes += size;
    while (m_bytes > m_budget)
        remove_locked(std::prev(m_entries.end()));
}

void PictureCache::remove_locked(std::list<Entry>::iterator entry)
{
    m_bytes -= entry->image.sizeInBytes();
    m_index.remove(entry->address);
    m_entries.erase(entry);
}

bool PictureCache::contains(const QString &address) const
{
    QMutexLocker lock(&m_mutex);
    return m_index.contains(address);
}

qint64 PictureCache::bytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_bytes;
}

PictureCache ImageLoader::_image_cache(ImageLoader::IMAGE_CACHE_BYTES);

ImageLoader::ImageLoader(QString image_url) : image_url(std::move(image_url)) {}

void ImageLoader::load_image()
{
    const Result<QImage> image = guarded<QImage>([this] { return fetch_image(); });
    if (image.ok())
        emit image_loaded(image.value());
    else
        emit load_failed(image.message());
}

Result<QImage> ImageLoader::fetch_image() const
{
    const QImage cached = _image_cache.value(image_url);
    if (!cached.isNull())
        return cached;
    const Result<QByteArray> body = fetch(image_url, IMAGE_MAX_BODY_BYTES);
    if (!body.ok())
        return body.failure();
    // No format given: the readers recognise the picture by its bytes, whatever the address
    // or the content type claim.
    safe_picture::Picture picture;
    {
        QMutexLocker lock(&decode_mutex());
        picture = safe_picture::decode(body.value());
    }
    switch (picture.outcome) {
    case safe_picture::Outcome::NotAPicture:
        return fail(QStringLiteral("图片加载失败"));
    case safe_picture::Outcome::TooLarge:
        return fail(picture.size.isValid() ? QStringLiteral("图片过大，无法显示（%1 × %2 像素）")
                                                 .arg(picture.size.width())
                                                 .arg(picture.size.height())
                                           : QStringLiteral("图片过大，无法显示"));
    case safe_picture::Outcome::Decoded:
        break;
    }
    _image_cache.insert(image_url, picture.image);
    return picture.image;
}

ImageDialog::ImageDialog(const QString &image_url, const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);

    image_label = outside_text::plain_label(new QLabel(QStringLiteral("图片加载中..."), this));
    image_label->setMinimumSize(AREA_WIDTH, AREA_HEIGHT);
    image_label->setAlignment(Qt::AlignCenter);
    image_label->setStyleSheet(LOADING_SHEET);
    layout->addWidget(image_label, 1);

    // The status may quote the host or the address.
    status_label = outside_text::plain_label(new QLabel(QStringLiteral("正在连接服务器..."), this));
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setStyleSheet(STATUS_SHEET);
    layout->addWidget(status_label);

    loader = new ImageLoader(image_url);
    connect(loader, &ImageLoader::image_loaded, this, &ImageDialog::on_image_loaded);
    connect(loader, &ImageLoader::load_failed, this, &ImageDialog::on_load_failed);

    // Fires inside the modal run, so the dialog is on screen before the load begins.
    QTimer::singleShot(START_DELAY_MS, this, &ImageDialog::start_loading);
}

ImageDialog::~ImageDialog()
{
    // A started loader belongs to its thread and releases itself; one that never started is ours.
    if (loader && !loader->started())
        delete loader.data();
}

void ImageDialog::start_loading()
{
    if (!loader || loader->started())
        return;
    status_label->setText(QStringLiteral("正在下载图片..."));
    try {
        loader->start_loading();
    } catch (const std::exception &e) {
        on_load_failed(remote_fetch::viewer_error_message(QString::fromLocal8Bit(e.what())));
    }
}

void ImageDialog::on_image_loaded(const QImage &image)
{
    status_label->setText(QStringLiteral("图片加载成功"));
    if (image.isNull()) {
        status_label->setText(QStringLiteral("图片数据为空"));
        return;
    }
    try {
        // Pixmaps are made here, on the GUI thread, never by the loader, and only at the size
        // shown: a full-size copy of a large picture would double what it costs.
        const QSize size = shown_size(image.size());
        const QPixmap pixmap = QPixmap::fromImage(
            size == image.size() ? image : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        if (pixmap.isNull())
            throw std::runtime_error("图片无法转换成可显示的形式");
        image_label->setPixmap(pixmap);
        image_label->setStyleSheet(LOADED_SHEET);
    } catch (const std::exception &e) {
        image_label->setText(QStringLiteral("❌ 图片显示错误"));
        status_label->setText(QStringLiteral("错误: ")
                              + code_points::first(QString::fromLocal8Bit(e.what()), DISPLAY_ERROR_CHARS));
    }
}

void ImageDialog::on_load_failed(const QString &message)
{
    image_label->setText(QStringLiteral("❌ 图片加载失败"));
    status_label->setText(message);
}
