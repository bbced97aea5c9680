/*
 * Reads host/demo/catalogue.json from the source tree on every call and turns its sections and
 * cards into plain structs, so tests can compare what the app shows with the file itself. A file
 * that cannot be opened, or that does not hold a JSON object, gives an empty object, so both
 * demo_sections() and demo_poster() come back empty.
 */
#include "support/demo_catalogue.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "support/test_env.h"

namespace testsupport {

namespace {

QJsonObject demo_catalogue()
{
    QFile file(source_dir() + QStringLiteral("/host/demo/catalogue.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

}  // namespace

QStringList DemoSection::card_titles() const
{
    QStringList titles;
    for (const DemoCard &card : cards)
        titles << card.title;
    return titles;
}

QList<DemoSection> demo_sections()
{
    QList<DemoSection> sections;
    // A missing "sections" key gives an empty array, and so an empty list.
    const QJsonArray list = demo_catalogue().value(QStringLiteral("sections")).toArray();
    for (const QJsonValue &entry : list) {
        // A section without "name" gets an empty name, but it is still added.
        DemoSection section{entry.toObject().value(QStringLiteral("name")).toString(), {}};
        for (const QJsonValue &value : entry.toObject().value(QStringLiteral("cards")).toArray()) {
            const QJsonObject card = value.toObject();
            // A missing action_type defaults to "link"; a missing or unparsable icon_bg_color
            // gives an invalid QColor.
            section.cards << DemoCard{card.value(QStringLiteral("title")).toString(),
                                      card.value(QStringLiteral("description")).toString(),
                                      QColor(card.value(QStringLiteral("icon_bg_color")).toString()),
                                      card.value(QStringLiteral("action_type")).toString(QStringLiteral("link")),
                                      card.value(QStringLiteral("action_value")).toString()};
        }
        sections << section;
    }
    return sections;
}

QString demo_poster()
{
    return demo_catalogue().value(QStringLiteral("poster")).toString();
}

}  // namespace testsupport
