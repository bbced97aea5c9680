#include "video/player_settings.h"

#include <cmath>

#include <QSettings>
#include <QString>
#include <QVariant>

namespace player_settings {
namespace {

const QString ORGANIZATION = QStringLiteral("Qorvane");
const QString APPLICATION = QStringLiteral("toolbox");
const QString VOLUME_KEY = QStringLiteral("player/volume");
const QString SPEED_KEY = QStringLiteral("player/speed");

}  // namespace

Values load(const double *speeds, int speed_count)
{
    Values values;
    // An INI file on Windows too rather than the registry, so that the settings are a file.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, ORGANIZATION, APPLICATION);
    bool ok = false;
    const int volume = settings.value(VOLUME_KEY).toString().trimmed().toInt(&ok);
    if (ok && volume >= 0 && volume <= 100)
        values.volume = volume;
    const double speed = settings.value(SPEED_KEY).toString().trimmed().toDouble(&ok);
    for (int i = 0; ok && i < speed_count; ++i) {
        if (std::fabs(speed - speeds[i]) < 1e-9)
            values.speed = speeds[i];
    }
    return values;
}

void save(const Values &values)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, ORGANIZATION, APPLICATION);
    settings.setValue(VOLUME_KEY, values.volume);
    settings.setValue(SPEED_KEY, QString::number(values.speed, 'f', 1));
    settings.sync();
}

}  // namespace player_settings
