#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

struct DemoCard {
    QString title;
    QString description;
    QColor colour;
    QString action_type;
    QString action_value;
};

struct DemoSection {
    QString name;
    QList<DemoCard> cards;

    QStringList card_titles() const;
};

// What the demo catalogue (host/demo/catalogue.json) says, read here independently of the host:
// its sections in order, and the poster's path. Empty when the file cannot be read.
QList<DemoSection> demo_sections();
QString demo_poster();

}  // namespace testsupport
