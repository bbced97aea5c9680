#include "widgets/text_dialog.h"

#include <optional>
#include <utility>

#include <QByteArray>
#include <QLabel>
#include <QScrollBar>
#include <QTextCodec>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "common/code_points.h"
#include "net/http_client.h"
#include "widgets/outside_text.h"
#include "widgets/remote_fetch.h"

using outcome::fail;
using outcome::Result;

namespace {

// Some 8 million characters of Chinese text: far more than the view shows.
constexpr qint64 TEXT_MAX_BODY_BYTES = 16 * 1024 * 1024;
// The view lays out at most this much (some 100 pages), in well under a second.
constexpr int MAX_SHOWN_CHARACTERS = 200000;
// Qt wraps at word boundaries in time that grows with the square of the longest run without a
// place to break it (each line measures the rest of the run before it breaks it anywhere), so a
// text without spaces of 1 MB took 42 s. A text with a run longer than this is wrapped anywhere
// instead, which takes time in proportion to its length. The text itself is never changed: a
// long key or hash copied from the view is what the host sent.
constexpr int MAX_UNBROKEN_RUN = 1000;
constexpr int START_DELAY_MS = 100;
constexpr int DIALOG_WIDTH = 800;
constexpr int DIALOG_HEIGHT = 600;

const QString TITLE_SHEET = QStringLiteral(
    "font-size: 16px; font-weight: bold; color: #333333; padding: 10px 0px;"
    " background-color: #f0f0f0; border-bottom: 1px solid #ddd;");

const QString TEXT_SHEET = QStringLiteral(
    "QTextEdit { background-color: white; border: none; font-size: 13px;"
    " font-family: \"Microsoft YaHei\", \"Segoe UI\", sans-serif; padding: 15px; }"
    "QScrollBar:vertical { width: 12px; background: #f0f0f0; border: none; }"
    "QScrollBar:horizontal { height: 12px; background: #f0f0f0; border: none; }"
    "QScrollBar::handle:vertical { background: #c0c0c0; border-radius: 6px; min-height: 30px; }"
    "QScrollBar::handle:horizontal { background: #c0c0c0; border-radius: 6px; min-width: 30px; }"
    "QScrollBar::add-line, QScrollBar::sub-line { border: none; background: none; width: 0px; height: 0px; }");

// Length of the well-formed UTF-8 sequence at `p` (Unicode's table of well-formed byte
// sequences: no overlong forms, no surrogates, nothing past U+10FFFF), or, negated, the length
// of its maximal ill-formed prefix (at least 1), which is what a lenient decoder drops.
int utf8_sequence(const unsigned char *p, int left)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (i >= left)
            return -i;
        const unsigned char byte = p[i];
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xBF;
        if (byte < min || byte > max)
            return -i;
    }
    return length;
}

// UTF-8; strict: nullopt on the first ill-formed sequence; otherwise such sequences are dropped.
std::optional<QString> decode_utf8(const QByteArray &bytes, bool strict)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int size = bytes.size();
    QByteArray kept;
    bool dropped = false;
    int run_start = 0;
    for (int i = 0; i < size;) {
        const int n = utf8_sequence(data + i, size - i);
        if (n > 0) {
            i += n;
            continue;
        }
        if (strict)
            return std::nullopt;
        kept.append(bytes.constData() + run_start, i - run_start);
        dropped = true;
        i -= n;
        run_start = i;
    }
    if (!dropped)
        return QString::fromUtf8(bytes);
    kept.append(bytes.constData() + run_start, size - run_start);
    return QString::fromUtf8(kept);
}

// Strict GBK: every byte pair must be well-formed and map to a character GBK assigns. The
// platform's GBK decoder quietly maps ill-formed and user-defined bytes, so the shape is checked
// here and its output is checked for replacement and private-use characters.
std::optional<QString> decode_gbk_strict(const QByteArray &bytes)
{
    QTextCodec *codec = QTextCodec::codecForName("GBK");
    if (!codec)
        return std::nullopt;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const int size = bytes.size();
    int characters = 0;
    for (int i = 0; i < size; ++characters) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead == 0x80 || lead == 0xFF || i + 1 >= size)
            return std::nullopt;
        const unsigned char trail = data[i + 1];
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF)
            return std::nullopt;
        i += 2;
    }
    const QString text = codec->toUnicode(bytes);
    if (text.size() != characters)
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() == 0xFFFD || (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF))
            return std::nullopt;
    }
    return text;
}

// Whether `text` holds a run longer than MAX_UNBROKEN_RUN with no line-break opportunity in it.
bool has_long_unbroken_run(const QString &text)
{
    QTextBoundaryFinder lines(QTextBoundaryFinder::Line, text);
    int start = 0;
    while (start < text.size()) {
        int end = lines.toNextBoundary();
        if (end < 0 || end > text.size())
            end = text.size();
        if (end - start > MAX_UNBROKEN_RUN)
            return true;
        start = end;
    }
    return false;
}

}  // namespace

TextDialog::Shown TextDialog::shown_text(const QString &text)
{
    Shown shown;
    // Over twice as many UTF-16 units are sure to hold more characters than that.
    shown.cut = text.size() > 2 * MAX_SHOWN_CHARACTERS || code_points::count(text) > MAX_SHOWN_CHARACTERS;
    shown.text = shown.cut ? code_points::first(text, MAX_SHOWN_CHARACTERS) : text;
    shown.wrap_anywhere = has_long_unbroken_run(shown.text);
    if (shown.cut)
        shown.text += QStringLiteral("\n\n……（文本过长，只显示了前 %1 个字符）").arg(MAX_SHOWN_CHARACTERS);
    return shown;
}

QString TextLoader::decode_text(const QByteArray &body)
{
    if (std::optional<QString> text = decode_utf8(body, true))
        return *text;
    if (std::optional<QString> text = decode_gbk_strict(body))
        return *text;
    return *decode_utf8(body, false);
}

TextLoader::TextLoader(QString text_url) : text_url(std::move(text_url)) {}

void TextLoader::load_text()
{
    const Result<QString> text = guarded<QString>([this] { return fetch_text(); });
    if (text.ok())
        emit text_loaded(text.value());
    else
        emit load_failed(text.message());
}

Result<QString> TextLoader::fetch_text() const
{
    const Result<QByteArray> body = fetch(text_url, TEXT_MAX_BODY_BYTES);
    if (!body.ok())
        return body.failure();
    const QString text = decode_text(body.value());
    // QString::trimmed() knows Unicode white space, the ideographic space among it.
    if (text.trimmed().isEmpty())
        return fail(QStringLiteral("文本内容为空"));
    return text;
}

TextDialog::TextDialog(const QString &text_url, const QString &title, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(DIALOG_WIDTH, DIALOG_HEIGHT);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);

    title_label = outside_text::plain_label(new QLabel(title, this));
    title_label->setAlignment(Qt::AlignCenter);
    title_label->setStyleSheet(TITLE_SHEET);
    layout->addWidget(title_label);

    text_edit = new QTextEdit(this);
    text_edit->setReadOnly(true);
    text_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_edit->setLineWrapMode(QTextEdit::WidgetWidth);
    text_edit->setStyleSheet(TEXT_SHEET);
    text_edit->setPlainText(QStringLiteral("正在加载文本内容..."));
    layout->addWidget(text_edit, 1);

    loader = new TextLoader(text_url);
    connect(loader, &TextLoader::text_loaded, this, &TextDialog::on_text_loaded);
    connect(loader, &TextLoader::load_failed, this, &TextDialog::on_load_failed);

    // Fires inside the modal run, so the dialog is on screen before the request goes out.
    QTimer::singleShot(START_DELAY_MS, this, &TextDialog::start_loading);
}

TextDialog::~TextDialog()
{
    // A started loader belongs to its thread and releases itself; one that never started is ours.
    if (loader && !loader->started())
        delete loader.data();
}

void TextDialog::start_loading()
{
    if (!loader)
        return;
    try {
        loader->start_loading();
    } catch (const std::exception &e) {
        on_load_failed(remote_fetch::viewer_error_message(QString::fromLocal8Bit(e.what())));
    }
}

void TextDialog::on_text_loaded(const QString &text)
{
    try {
        // Plain text: markup in a remote text is shown as it is, never interpreted. A text too
        // long to lay out quickly ends in a note where it was cut.
        const Shown shown = shown_text(text);
        text_edit->setWordWrapMode(shown.wrap_anywhere ? QTextOption::WrapAnywhere
                                                       : QTextOption::WrapAtWordBoundaryOrAnywhere);
        text_edit->setPlainText(shown.text);
        text_edit->moveCursor(QTextCursor::Start);
        text_edit->ensureCursorVisible();
    } catch (const std::exception &e) {
        text_edit->setPlainText(QStringLiteral("❌ 文本显示错误: ") + QString::fromLocal8Bit(e.what()));
    }
}

void TextDialog::on_load_failed(const QString &message)
{
    text_edit->setPlainText(QStringLiteral("❌ 文本加载失败: ") + message);
}
