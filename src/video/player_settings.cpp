/*
 * Reads and writes the player's volume and speed through settings_file, keeping the Values
 * defaults for anything that fails to parse or is not allowed.
 */
#include "video/player_settings.h"

#include <cmath>

#include <QString>
#include <QVariant>

#include "common/settings_file.h"

namespace player_settings {
namespace {

const QString VOLUME_KEY = QStringLiteral("player/volume");
const QString SPEED_KEY = QStringLiteral("player/speed");

}  // namespace

Values load(const double *speeds, int speed_count)
{
    Values values;
    const auto settings = settings_file::open();
    bool ok = false;
    // Read as trimmed text, so " 80 " gives 80, while 101 or "loud" keeps 70.
    const int volume = settings->value(VOLUME_KEY).toString().trimmed().toInt(&ok);
    if (ok && volume >= 0 && volume <= 100)
        values.volume = volume;
    const double speed = settings->value(SPEED_KEY).toString().trimmed().toDouble(&ok);
    // A failed parse skips the loop; a parsed speed equal to no entry of `speeds` keeps 1.0.
    for (int i = 0; ok && i < speed_count; ++i) {
        if (std::fabs(speed - speeds[i]) < 1e-9)
            values.speed = speeds[i];
    }
    return values;
}

void save(const Values &values)
{
    const auto settings = settings_file::open();
    settings->setValue(VOLUME_KEY, values.volume);
    settings->setValue(SPEED_KEY, QString::number(values.speed, 'f', 1));
    settings->sync();
}

}  // namespace player_settings
