// The feedback form and its post to the feedback script.
#include <exception>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "app/config.h"
#include "app/toolbox_app.h"
#include "catalogue/catalogue_wire.h"
#include "build_config.h"
#include "common/code_points.h"
#include "common/diagnostics.h"
#include "common/result.h"
#include "net/http_client.h"
#include "net/proxy_resolver.h"
#include "widgets/message_box.h"

using outcome::done;
using outcome::fail;
using outcome::Failure;
using outcome::FailureKind;
using outcome::Status;

namespace {

// An answer is a success flag and a message; anything longer is no answer of the script's.
constexpr qint64 FEEDBACK_MAX_BODY_BYTES = 1024 * 1024;
constexpr int MIN_CONTENT_CHARS = 10;
constexpr int LOGGED_BODY_CHARS = 200;
constexpr int ERROR_CHARS = 50;
const QString FAILURE_TITLE = QStringLiteral("提交失败");

const QString TITLE_SHEET = QStringLiteral("font-size: 24px; font-weight: bold; color: #333333; padding: 10px 0px;");
// The form's QWidget rule would reach the text field's scroll bar too (with its 20 px padding);
// the content area's one look for scroll bars is set again nearer.
const QString FORM_SHEET = QStringLiteral(
    "QWidget { background-color: #f8f9fa; border-radius: 12px; padding: 20px; }");
const QString FIELD_LABEL_SHEET = QStringLiteral("font-size: 14px; font-weight: bold; color: #555555;");
const QString CONTACT_SHEET = QStringLiteral(
    "QLineEdit { padding: 12px 15px; border: 2px solid #e0e0e0; border-radius: 8px; font-size: 14px;"
    " background-color: white; }"
    "QLineEdit:focus { border-color: #165dff; }");
const QString CONTENT_SHEET = QStringLiteral(
    "QTextEdit { padding: 15px; border: 2px solid #e0e0e0; border-radius: 8px; font-size: 14px;"
    " background-color: white; }"
    "QTextEdit:focus { border-color: #165dff; }");
const QString SUBMIT_SHEET = QStringLiteral(
    "QPushButton { background-color: #165dff; color: white; border: none; border-radius: 8px;"
    " padding: 15px; font-size: 16px; font-weight: bold; min-height: 25px; }"
    "QPushButton:hover { background-color: #0e4acc; }"
    "QPushButton:pressed { background-color: #0a3a9c; }");

QString &feedback_url_storage()
{
    static QString *const url = new QString(QStringLiteral(TOOLBOX_FEEDBACK_API_URL));
    return *url;
}

QWidget *field_block(const QString &label_text, QWidget *field)
{
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *label = new QLabel(label_text);
    label->setStyleSheet(FIELD_LABEL_SHEET);
    layout->addWidget(label);
    layout->addWidget(field);
    return block;
}

// A `message` that is no text is shown as its JSON form (null, 42, true, [...]).
QString message_text(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default: return QString();
    }
}

// What the answer's body is as JSON. Qt's reader takes only an object or an array at the top,
// so a lone value (42, "text", null) is read as the one element of an array, to tell it from a
// body that is no JSON at all: an empty or blank one, or two values ("1, 2").
enum class JsonShape { NotJson, Object, OtherValue };

JsonShape read_answer(QByteArray body, QJsonObject *object)
{
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error == QJsonParseError::NoError) {
        if (!document.isObject())
            return JsonShape::OtherValue;
        *object = document.object();
        return JsonShape::Object;
    }
    QJsonParseError wrapped_error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + body + "]", &wrapped_error);
    return wrapped_error.error == QJsonParseError::NoError && wrapped.array().size() == 1 ? JsonShape::OtherValue
                                                                                         : JsonShape::NotJson;
}

// Diagnostics are one line each, so line breaks of a logged body become spaces.
QString one_line(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

}  // namespace

QString ToolboxApp::feedback_api_url()
{
    return feedback_url_storage();
}

void ToolboxApp::set_feedback_api_url_for_testing(const QString &url)
{
    feedback_url_storage() = url;
}

void ToolboxApp::create_feedback_content()
{
    auto *page = new QWidget;
    auto *page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(0, 0, 0, 0);
    page_layout->setSpacing(20);

    auto *title = new QLabel(QStringLiteral("💡 我要提建议"));
    title->setStyleSheet(TITLE_SHEET);
    page_layout->addWidget(title);

    // The form's one QWidget rule reaches every widget inside it; each field's own sheet wins
    // where it sets the same property.
    auto *form = new QWidget;
    form->setStyleSheet(FORM_SHEET + config::content_scroll_bars());
    auto *form_layout = new QVBoxLayout(form);
    form_layout->setContentsMargins(30, 30, 30, 30);
    form_layout->setSpacing(20);

    contact_input = new QLineEdit;
    contact_input->setPlaceholderText(QStringLiteral("请输入您的手机号或微信号（方便我们回复您）"));
    contact_input->setFixedHeight(45);
    contact_input->setStyleSheet(CONTACT_SHEET);
    form_layout->addWidget(field_block(QStringLiteral("联系方式（选填）"), contact_input));

    content_input = new QTextEdit;
    content_input->setPlaceholderText(QStringLiteral("请详细描述您的建议、问题或需求...（至少10个字）"));
    content_input->setMinimumHeight(300);
    content_input->setStyleSheet(CONTENT_SHEET);
    form_layout->addWidget(field_block(QStringLiteral("建议内容 *"), content_input));

    auto *submit = new QPushButton(QStringLiteral("提交建议"));
    submit->setStyleSheet(SUBMIT_SHEET);
    connect(submit, &QPushButton::clicked, this, &ToolboxApp::submit_feedback);
    form_layout->addWidget(submit);

    page_layout->addWidget(form);
    page_layout->addStretch();
    content_layout->addWidget(page);

    // The post is made on the GUI thread, which never waits for a proxy decision: by the time
    // the user has written ten characters, the decision for the script's address is known.
    net::ProxyResolver::instance().prepare(feedback_api_url());
}

namespace {

QString unknown_error(const QString &text)
{
    return QStringLiteral("❌ 未知错误: ") + code_points::first(text, ERROR_CHARS);
}

// A post that brought no usable answer.
Failure transport_failure(const net::HttpResponse &response)
{
    switch (response.failure) {
    case net::HttpFailure::Timeout:
        return fail(QStringLiteral("❌ 连接超时"), FailureKind::Timeout);
    case net::HttpFailure::Connection:
        // Ten seconds without data in the middle of the answer is a time-out to the user,
        // not a broken connection.
        return response.timed_out ? fail(QStringLiteral("❌ 连接超时"), FailureKind::Timeout)
                                  : fail(QStringLiteral("❌ 无法连接服务器"), FailureKind::Connection);
    default:
        // A connection closed before the answer was whole is the connection breaking.
        return response.closed_early ? fail(QStringLiteral("❌ 无法连接服务器"), FailureKind::Connection)
                                     : fail(unknown_error(response.error_text));
    }
}

// What the script's answer says. Refused: the script (or its server) said no, in an answer
// that was read; any other failure means there was no such answer.
Status judge_answer(const net::HttpResponse &response)
{
    if (response.status != 200)
        return fail(QStringLiteral("❌ 服务器错误: %1").arg(response.status), FailureKind::Refused);
    QJsonObject answer;
    switch (read_answer(response.body, &answer)) {
    case JsonShape::NotJson:
        return fail(QStringLiteral("❌ 服务器返回格式错误"));
    case JsonShape::OtherValue:
        return fail(unknown_error(QStringLiteral("回答是 JSON，但不是对象")));
    case JsonShape::Object:
        break;
    }
    if (catalogue_wire::loose_truth(answer.value(QStringLiteral("success"))))
        return done();
    const QString message = answer.contains(QStringLiteral("message"))
        ? message_text(answer.value(QStringLiteral("message")))
        : QStringLiteral("服务器处理失败");
    return fail(QStringLiteral("❌ ") + message, FailureKind::Refused);
}

// Posts one submission and reads the answer, logging where it went and what came back.
// Runs on the GUI thread: the window waits for the answer, and submissions never overlap.
Status send_feedback(const QString &contact, const QString &content)
{
    try {
        const QString address = ToolboxApp::feedback_api_url();
        diag::line(QStringLiteral("发送到: ") + address);

        net::HttpOptions options;
        options.connect_timeout_ms = ToolboxApp::FEEDBACK_WAIT_TIMEOUT_MS;
        options.read_timeout_ms = ToolboxApp::FEEDBACK_WAIT_TIMEOUT_MS;
        options.total_timeout_ms = ToolboxApp::FEEDBACK_TOTAL_TIMEOUT_MS;
        options.max_body_bytes = FEEDBACK_MAX_BODY_BYTES;
        options.proxy_known_only = true;  // the GUI thread
        const net::HttpResponse response = net::HttpClient::post_form(
            address,
            {{QStringLiteral("action"), QStringLiteral("add_feedback")},
             {QStringLiteral("contact"), contact},
             {QStringLiteral("content"), content}},
            options);
        if (response.failure != net::HttpFailure::None)
            return transport_failure(response);

        diag::line(QStringLiteral("响应状态码: %1").arg(response.status));
        diag::line(QStringLiteral("响应内容: ")
                   + one_line(code_points::first(QString::fromUtf8(response.body), LOGGED_BODY_CHARS)));
        return judge_answer(response);
    } catch (const std::exception &e) {
        return fail(unknown_error(QString::fromLocal8Bit(e.what())));
    }
}

}  // namespace

void ToolboxApp::submit_feedback()
{
    const QString contact = contact_input ? contact_input->text().trimmed() : QString();
    const QString content = content_input ? content_input->toPlainText().trimmed() : QString();
    const int length = code_points::count(content);
    if (length < MIN_CONTENT_CHARS) {
        show_message_box(this, QMessageBox::Warning, FAILURE_TITLE, QStringLiteral("建议内容至少需要10个字"));
        return;
    }
    // One arg() for both: the contact is the user's text, and a "%2" in it must stay as typed.
    diag::line(QStringLiteral("提交反馈 - 联系方式: %1, 内容长度: %2").arg(contact, QString::number(length)));

    const Status sent = send_feedback(contact, content);
    if (sent.ok()) {
        if (contact_input)
            contact_input->clear();
        if (content_input)
            content_input->clear();
        show_message_box(this, QMessageBox::Information, QStringLiteral("提交成功"), QStringLiteral("✅ 感谢您的建议！"));
        return;
    }
    show_message_box(this, QMessageBox::Critical, FAILURE_TITLE, sent.message());
    // An answer that was read and said no is the script's word, not a failed submission.
    if (sent.kind() != FailureKind::Refused)
        diag::line(QStringLiteral("反馈提交失败！"));
}
