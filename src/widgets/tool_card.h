#pragma once

#include <QPointer>
#include <QPushButton>
#include <QString>

class CardDownload;
class DownloadThread;
class QLabel;
class QProgressDialog;

// One card: an emoji tile, a title and a shortened description, carrying one action.
// The card widget is in tool_card.cpp; its download operations in card_download.cpp.
class ToolCard : public QPushButton {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ToolCard)

public:
    explicit ToolCard(const QString &icon_bg_color = QStringLiteral("#000000"),
                      const QString &icon_emoji = QStringLiteral("🎵"),
                      const QString &title = QStringLiteral("功能标题"),
                      const QString &description = QStringLiteral("功能描述"),
                      const QString &action_type = QStringLiteral("link"),
                      const QString &action_value = QString(), QWidget *parent = nullptr);
    // In card_download.cpp. A running download outlives the card (it belongs to the window).
    ~ToolCard() override;

    void handle_click_action();

    // The card was found by a search through the pinyin of these characters of its title; its
    // tooltip names them ("拼音匹配：下载").
    void set_pinyin_match(const QString &characters) { m_pinyin_match = characters; }
    const QString &pinyin_match() const { return m_pinyin_match; }
    // What the tooltip shows while the mouse is over the card; empty: no tooltip.
    QString tooltip_text() const;

    // The card's size is fixed; the push button would measure a caption it never shows.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    const QString icon_bg_color;
    const QString icon_emoji;
    const QString title;
    const QString description;
    const QString action_type;
    const QString action_value;

    // The inner widgets, owned by the card through Qt's parent-child rule.
    QWidget *main_widget = nullptr;
    QWidget *icon_container = nullptr;
    QLabel *icon_label = nullptr;
    QWidget *text_widget = nullptr;
    QLabel *title_label = nullptr;
    QLabel *desc_label = nullptr;

    // The card's running download, if any (card_download.cpp): its worker and its dialog.
    QPointer<DownloadThread> download_thread;
    QPointer<QProgressDialog> download_progress;

public slots:
    void handle_download();
    void update_download_progress(int progress);
    void on_download_complete(const QString &file_name);
    void on_download_error(const QString &error_msg);
    void cancel_download();
    void cleanup_download();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    // The download the card started, which its download operations act on.
    QPointer<CardDownload> m_download;
    QString m_pinyin_match;

    void setup_ui();
    void open_link();
    void play_video();
};
