#include "widgets/tool_card.h"

ToolCard::ToolCard(const QString &icon_bg_color, const QString &icon_emoji, const QString &title,
                   const QString &description, const QString &action_type,
                   const QString &action_value, QWidget *parent)
    : QPushButton(parent), icon_bg_color(icon_bg_color), icon_emoji(icon_emoji), title(title),
      description(description), action_type(action_type), action_value(action_value)
{
}

ToolCard::~ToolCard() = default;

void ToolCard::handle_click_action() {}
void ToolCard::enterEvent(QEvent *event) { QPushButton::enterEvent(event); }
void ToolCard::leaveEvent(QEvent *event) { QPushButton::leaveEvent(event); }
void ToolCard::mousePressEvent(QMouseEvent *event) { QPushButton::mousePressEvent(event); }
